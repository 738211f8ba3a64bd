#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/unique_fd.hpp"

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
// (the rename), and for replace_file_keeping_old, giving the old file its kept name (Keep).
enum class ReplaceStep { Write, Keep, Rename };

// Told of each step of a replacement once it is done, before the next one begins (Write, then
// Rename, then Keep when the old file is kept), so a test can end the process between any two.
using ReplaceStepDone = std::function<void(ReplaceStep)>;

// Replaces `path` as a whole: the bytes go to a fresh hidden name in the same folder (unique per
// call, so processes saving at once never share one), reach the disk, and only then take the
// place of the old file. A reader sees the old content or the new one, and a failure leaves the
// old file as it was with nothing of the attempt behind. The rename decides success: the folder
// is flushed after it (flush_folder_of), since the new content is in place all the same. A file
// that already stands there keeps its permission bits (a mode the user chose survives a re-save);
// `mode` is that of a file made anew (before the umask). `failed_step`, when given, is set to the
// step that failed.
std::error_code replace_file(const std::filesystem::path& path, std::string_view data,
                             mode_t mode = 0644, ReplaceStep* failed_step = nullptr,
                             const ReplaceStepDone& step_done = {});

// Replaces `path` as replace_file does, and keeps whatever stood there (whoever owns it, whatever
// its mode) under the first free name of `kept_name(1)`, `kept_name(2)`, … in the same folder.
// The staged file and the old one swap names in one step, and the old one then takes its kept
// name, so `path` never goes missing, not even to a crash. The old file is only ever renamed: no
// second link is made, which the kernel refuses for another user's file, and not a byte of it is
// read. The new file is the caller's own with exactly `mode`, nothing taken over from the old
// one. `kept` is where the old file went, none when nothing stood at `path`. A failure leaves
// `path` as it was (the old file swapped back) and nothing behind. A crash between the swap and
// the kept name leaves the old file under the staging name (remove_staging_leftovers).
std::error_code replace_file_keeping_old(const std::filesystem::path& path, std::string_view data,
                                         mode_t mode,
                                         const std::function<std::filesystem::path(int)>& kept_name,
                                         std::optional<std::filesystem::path>& kept,
                                         ReplaceStep* failed_step = nullptr,
                                         const ReplaceStepDone& step_done = {});

// Removes the staging files of replacements of `path` that a crash left beside it. Only for a
// caller that no one else replaces `path` beside at the same time (see FolderLock): it cannot
// tell a leftover from another writer's file in the making.
void remove_staging_leftovers(const std::filesystem::path& path);

// An exclusive lock on a folder (flock) for as long as it lives, so that the writers of that
// folder that take it (every instance saving its settings) take turns. `held()` is false when the
// lock could not be had (a file system without locks): the caller goes on without it.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  bool held() const { return held_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

// Flushes the folder that holds `path`, which a rename has just put in place, so that the new
// name survives a power loss. A folder flush the file system does not support (EINVAL,
// EOPNOTSUPP) is passed over: there is nothing more to be done there. Any other failure is told
// on the standard error stream and given back; the file stands under its name all the same, so
// a save is not failed for it, but whoever would remove what the file replaces (a mix's tracks)
// keeps it instead.
std::error_code flush_folder_of(const std::filesystem::path& path);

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
