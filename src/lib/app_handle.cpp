#include "lib/app_handle.hpp"

#include <cstdlib>

namespace zelmar {

Result<std::filesystem::path> user_data_home() {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "share";
  return fail(ErrorKind::ConfigError, "Failed to get app data directory: unknown path");
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  auto base = user_data_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

}  // namespace zelmar
