#pragma once

#include "lib/dispatcher.hpp"

namespace zelmar {

// Every command the page may call, by exact name.
CommandTable build_command_table();

}  // namespace zelmar
