/*
 * Writes an output under a temporary name and gives it the final one at the end. create makes the
 * empty file, the caller fills path(), then finish flushes and renames it. Until the rename
 * succeeds, pending_ tells the destructor to remove the file.
 */
#include "util/unfinished_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error.hpp"
#include "util/files.hpp"
#include "util/recording_names.hpp"
#include "util/temp_files.hpp"

namespace zelmar::util {

namespace fs = std::filesystem;

namespace {

// Opens `path` and flushes its data; 0 or the errno of the failed step.
int sync_data(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is read before close, which could overwrite it.
  const int err = ::fdatasync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

std::expected<UnfinishedFile, std::string> UnfinishedFile::create(const std::string& final_name) {
  auto path = create_derived_file(unfinished_suffix(final_name));
  if (!path) return std::unexpected(path.error());
  fs::path final_path = path->parent_path() / final_name;
  return UnfinishedFile(std::move(*path), std::move(final_path));
}

// The source gives up its pending flag, or its destructor would delete the file this object now
// owns.
UnfinishedFile::UnfinishedFile(UnfinishedFile&& other) noexcept
    : path_(std::move(other.path_)),
      final_path_(std::move(other.final_path_)),
      pending_(std::exchange(other.pending_, false)),
      folder_flush_error_(other.folder_flush_error_) {}

UnfinishedFile::~UnfinishedFile() {
  if (pending_) ::unlink(path_.c_str());
}

std::expected<void, std::string> UnfinishedFile::finish() {
  auto failed = [this](int err) {
    return std::unexpected(fmt::format("Failed to finish {}: {}", final_path_.filename().string(),
                                       os_error_text(err)));
  };
  // The data goes first: after a rename without it, a power loss could leave incomplete bytes
  // under the final name. On failure pending_ stays true, so the destructor cleans up.
  if (const int err = sync_data(path_)) return failed(err);
  if (::rename(path_.c_str(), final_path_.c_str()) != 0) return failed(errno);
  pending_ = false;
  folder_flush_error_ = flush_folder_of(final_path_);
  return {};
}

}  // namespace zelmar::util
