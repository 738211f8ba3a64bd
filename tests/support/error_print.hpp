#pragma once

#include <ostream>

#include "error.hpp"

namespace zelmar {

// Lets test failures show an error as the page would receive it.
inline void PrintTo(const ZelmarError& error, std::ostream* os) { *os << error_to_json(error); }

}  // namespace zelmar
