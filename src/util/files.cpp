#include "util/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "error.hpp"
#include "util/diagnostic.hpp"
#include "util/random.hpp"
#include "util/unique_fd.hpp"

namespace zelmar::util {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code read_file(const std::filesystem::path& path, std::string& out) {
  const UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return last_error();
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::system_category()};
  // For a regular file one read of its size plus one byte normally reaches the end: a short
  // read there means end of file, which spares the extra call that would return 0.
  const bool regular = S_ISREG(st.st_mode);
  std::size_t want = regular ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
  out.clear();
  std::size_t used = 0;
  for (;;) {
    if (out.size() < used + want) out.resize(used + want);
    ssize_t n = ::read(f.get(), out.data() + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    used += static_cast<std::size_t>(n);
    if (n == 0 || (regular && static_cast<std::size_t>(n) < want)) break;
    want = 1 << 16;
  }
  out.resize(used);
  return {};
}

std::error_code write_file(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!f.valid()) return last_error();
  if (auto err = write_all(f.get(), data)) return err;
  return f.close();
}

namespace {

enum class StagedMode { KeepExisting, Exactly };

constexpr std::size_t kStagingTagBytes = 8;

std::string staging_name(const std::filesystem::path& path, std::string_view tag) {
  return fmt::format(".{}.{}.part", path.filename().string(), tag);
}

// Writes `data` to a fresh hidden name beside `path` and flushes it; the staged file's path.
// A leading dot and a trailing random part: no listing that looks for the real name's extension
// takes it for a finished file.
std::expected<std::filesystem::path, std::error_code> stage(const std::filesystem::path& path,
                                                            std::string_view data, mode_t mode,
                                                            StagedMode staged_mode) {
  const auto tag = random_hex(kStagingTagBytes);
  if (!tag) return std::unexpected(tag.error());
  std::filesystem::path staging = path;
  staging.replace_filename(staging_name(path, *tag));
  UniqueFd f(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!f.valid()) return std::unexpected(last_error());
  std::error_code err;
  if (staged_mode == StagedMode::Exactly) {
    if (::fchmod(f.get(), mode) != 0) err = last_error();
  } else if (struct stat old{}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // The user's own mode on the file being replaced carries over, the umask not applied again.
    if (::fchmod(f.get(), old.st_mode & 07777) != 0) err = last_error();
  }
  if (!err) err = write_all(f.get(), data);
  if (!err && ::fsync(f.get()) != 0) err = last_error();
  if (!err) err = f.close();
  if (err) {
    ::unlink(staging.c_str());
    return std::unexpected(err);
  }
  return staging;
}

// Renames `from` to `to` unless something stands at `to` (EEXIST then).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the flag: the name is looked at first, which only another writer of
  // the same folder at the same moment could outrun.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode,
                             ReplaceStep* failed_step, const ReplaceStepDone& step_done) {
  const auto failed = [&](ReplaceStep step, std::error_code err) {
    if (failed_step) *failed_step = step;
    return err;
  };
  const auto done = [&](ReplaceStep step) {
    if (step_done) step_done(step);
  };
  auto staging = stage(path, data, mode, StagedMode::KeepExisting);
  if (!staging) return failed(ReplaceStep::Write, staging.error());
  done(ReplaceStep::Write);
  if (::rename(staging->c_str(), path.c_str()) != 0) {
    const std::error_code err = last_error();
    ::unlink(staging->c_str());
    return failed(ReplaceStep::Rename, err);
  }
  done(ReplaceStep::Rename);
  flush_folder_of(path);
  return {};
}

namespace {

// Gives `from` the first free name of `kept_name(1)`, `kept_name(2)`, …; the name it took, or the
// error of the rename that failed (ENOENT: nothing stands at `from`).
std::expected<std::filesystem::path, int> rename_to_kept_name(
    const std::filesystem::path& from, const std::function<std::filesystem::path(int)>& kept_name) {
  for (int n = 1;; ++n) {
    std::filesystem::path candidate = kept_name(n);
    const int err = rename_no_replace(from, candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return std::unexpected(err);
  }
}

}  // namespace

std::error_code replace_file_keeping_old(const std::filesystem::path& path, std::string_view data,
                                         mode_t mode,
                                         const std::function<std::filesystem::path(int)>& kept_name,
                                         std::optional<std::filesystem::path>& kept,
                                         ReplaceStep* failed_step,
                                         const ReplaceStepDone& step_done) {
  kept.reset();
  const auto failed = [&](ReplaceStep step, int err) {
    if (failed_step) *failed_step = step;
    return std::error_code{err, std::system_category()};
  };
  const auto done = [&](ReplaceStep step) {
    if (step_done) step_done(step);
  };
  // The new content is on the disk before the old file moves, so a failed write moves nothing.
  auto staging = stage(path, data, mode, StagedMode::Exactly);
  if (!staging) return failed(ReplaceStep::Write, staging.error().value());
  done(ReplaceStep::Write);

  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    done(ReplaceStep::Rename);
    // The old file now stands under the staging name.
    auto kept_at = rename_to_kept_name(*staging, kept_name);
    if (!kept_at) {
      if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
        ::unlink(staging->c_str());
      return failed(ReplaceStep::Keep, kept_at.error());
    }
    kept = std::move(*kept_at);
    done(ReplaceStep::Keep);
  } else if (const int err = errno; err == ENOENT) {
    // Nothing to keep.
    if (::rename(staging->c_str(), path.c_str()) != 0) {
      const int rename_error = errno;
      ::unlink(staging->c_str());
      return failed(ReplaceStep::Rename, rename_error);
    }
    done(ReplaceStep::Rename);
  } else if (err == EINVAL) {
    // A file system that cannot swap two names: the old file moves aside first, and a crash
    // before the new one follows leaves neither under `path`.
    auto kept_at = rename_to_kept_name(path, kept_name);
    if (kept_at)
      kept = std::move(*kept_at);
    else if (kept_at.error() != ENOENT) {
      ::unlink(staging->c_str());
      return failed(ReplaceStep::Keep, kept_at.error());
    }
    if (::rename(staging->c_str(), path.c_str()) != 0) {
      const int rename_error = errno;
      ::unlink(staging->c_str());
      if (kept && rename_no_replace(*kept, path) == 0) kept.reset();
      return failed(ReplaceStep::Rename, rename_error);
    }
    done(ReplaceStep::Rename);
  } else {
    ::unlink(staging->c_str());
    return failed(ReplaceStep::Rename, err);
  }
  flush_folder_of(path);
  return {};
}

void remove_staging_leftovers(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // staging_name's pieces around the tag.
  const std::string prefix = fmt::format(".{}.", path.filename().string());
  constexpr std::string_view suffix = ".part";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 2 * kStagingTagBytes + suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    const std::string_view tag = std::string_view(name).substr(prefix.size(), 2 * kStagingTagBytes);
    if (std::ranges::all_of(
            tag, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      ::unlink(entry.path().c_str());
  }
}

FolderLock::FolderLock(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.valid()) return;
  int locked;
  do {
    locked = ::flock(fd_.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  held_ = locked == 0;
}

// The rename lives in the folder; until the folder reaches the disk a power loss can take the
// new name away (or bring the old content back).
std::error_code flush_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid() && ::fsync(dir.get()) == 0) return {};
  const int flush_error = errno;
  if (dir.valid() && (flush_error == EINVAL || flush_error == EOPNOTSUPP)) return {};
  diagnostic_line(
      fmt::format("[zelmar-zevuruvov] saved {} but could not flush its folder to the disk: {}",
                  path.string(), os_error_text(flush_error)));
  return {flush_error, std::system_category()};
}

std::error_code create_directories(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? std::error_code{}
                               : std::error_code{EEXIST, std::system_category()};
  if (errno != ENOENT) return last_error();
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path)
    if (auto err = util::create_directories(parent)) return err;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return {};
}

std::error_code make_private_directory(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : last_error();
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return last_error();
  return {};
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zelmar::util
