#pragma once

#include <string_view>

namespace zelmar::util {

// The reverse-DNS name of the application, which names its folders.
inline constexpr std::string_view kAppIdentifier = "com.morvalintex.zelmar-zevuruvov";

}  // namespace zelmar::util
