#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelmar::util {

// Whole-file read; fails with the OS error of the open or read.
std::error_code read_file(const std::filesystem::path& path, std::string& out);
// Create-or-truncate, then write every byte; fails with the OS error of the failed step.
std::error_code write_file(const std::filesystem::path& path, std::string_view data);

// Creates the directory and every missing parent. A non-directory already standing at `path`
// itself is reported as "File exists", the error of making a directory where something is.
std::error_code create_directories(const std::filesystem::path& path);

// Whether the path's metadata can be read, links followed.
bool has_metadata(const std::filesystem::path& path);

}  // namespace zelmar::util
