#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelmar::util {

// Whole-file read; fails with the OS error of the open or read.
std::error_code read_file(const std::filesystem::path& path, std::string& out);
// Writes every byte of `data` at the descriptor's position, going on after short writes and
// interruptions; the OS error of the write that failed.
std::error_code write_all(int fd, std::string_view data);
// Create-or-truncate, then write every byte; fails with the OS error of the failed step. `mode`
// is that of a file it creates (before the umask).
std::error_code write_file(const std::filesystem::path& path, std::string_view data,
                           mode_t mode = 0644);
// The steps of a replacement that a caller may need to tell apart: writing the new content
// (drawing a fresh name, creating it, writing, flushing it to the disk) and putting it in place
// (the rename).
enum class ReplaceStep { Write, Rename };

// Replaces `path` as a whole: the bytes go to a fresh hidden name in the same folder (unique per
// call, so processes saving at once never share one), reach the disk, and only then take the
// place of the old file. A reader sees the old content or the new one, and a failure leaves the
// old file as it was with nothing of the attempt behind. The rename decides success: the folder
// is flushed after it (flush_folder_of), since the new content is in place all the same. A file
// that already stands there keeps its permission bits (a mode the user chose survives a re-save);
// `mode` is that of a file made anew (before the umask). `failed_step`, when given, is set to the
// step that failed.
std::error_code replace_file(const std::filesystem::path& path, std::string_view data,
                             mode_t mode = 0644, ReplaceStep* failed_step = nullptr);

// Flushes the folder that holds `path`, which a rename has just put in place, so that the new
// name survives a power loss. The rename already decided the outcome, so nothing is reported: a
// folder flush the file system does not support (EINVAL, EOPNOTSUPP) is passed over, any other
// failure is told on the standard error stream.
void flush_folder_of(const std::filesystem::path& path);

// Creates the directory and every missing parent, each one it makes for the current user only
// (0700). A non-directory already standing at `path` itself is reported as "File exists", the
// error of making a directory where something is.
std::error_code create_directories(const std::filesystem::path& path);

// Takes away the access of other users from a directory of ours that grants them any (a folder
// made by an earlier version, or by hand). Nothing is done to a missing path, or to a link
// standing at `path`: where it leads is the user's arrangement.
std::error_code make_private_directory(const std::filesystem::path& path);

// Whether the path's metadata can be read, links followed.
bool has_metadata(const std::filesystem::path& path);

}  // namespace zelmar::util
