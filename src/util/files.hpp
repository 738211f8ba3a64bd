#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelmar::util {

// Whole-file read; fails with the OS error of the open or read.
std::error_code read_file(const std::filesystem::path& path, std::string& out);
// Create-or-truncate, then write every byte; fails with the OS error of the failed step. `mode`
// is that of a file it creates (before the umask).
std::error_code write_file(const std::filesystem::path& path, std::string_view data,
                           mode_t mode = 0644);
// The steps of a replacement that a caller may need to tell apart: writing the new content
// (creating the fresh name, writing, flushing it to the disk) and putting it in place (the rename,
// then flushing the folder so the new name survives a power loss).
enum class ReplaceStep { Write, Rename };

// Replaces `path` as a whole: the bytes go to a fresh hidden name in the same folder (unique per
// call, so processes saving at once never share one), reach the disk, and only then take the
// place of the old file; the folder is flushed after. A reader sees the old content or the new
// one, and a failure leaves the old file as it was with nothing of the attempt behind. A file
// that already stands there keeps its permission bits (a mode the user chose survives a re-save);
// `mode` is that of a file made anew (before the umask). `failed_step`, when given, is set to the
// step that failed.
std::error_code replace_file(const std::filesystem::path& path, std::string_view data,
                             mode_t mode = 0644, ReplaceStep* failed_step = nullptr);

// Creates the directory and every missing parent. A non-directory already standing at `path`
// itself is reported as "File exists", the error of making a directory where something is.
std::error_code create_directories(const std::filesystem::path& path);

// Whether the path's metadata can be read, links followed.
bool has_metadata(const std::filesystem::path& path);

}  // namespace zelmar::util
