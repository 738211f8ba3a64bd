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

// Whether the path's metadata can be read, links followed.
bool has_metadata(const std::filesystem::path& path);


}  // namespace zelmar::util
