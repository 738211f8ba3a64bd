#include "util/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::error_code replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode,
                             ReplaceStep* failed_step) {
  const auto failed = [&](ReplaceStep step, std::error_code err) {
    if (failed_step) *failed_step = step;
    return err;
  };
  // A leading dot and a trailing random part: no listing that looks for the real name's
  // extension takes it for a finished file.
  const auto tag = random_hex(8);
  if (!tag) return failed(ReplaceStep::Write, tag.error());
  std::filesystem::path staging = path;
  staging.replace_filename(fmt::format(".{}.{}.part", path.filename().string(), *tag));
  UniqueFd f(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!f.valid()) return failed(ReplaceStep::Write, last_error());
  std::error_code err;
  // The user's own mode on the file being replaced carries over, the umask not applied again.
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    if (::fchmod(f.get(), old.st_mode & 07777) != 0) err = last_error();
  if (!err) err = write_all(f.get(), data);
  if (!err && ::fsync(f.get()) != 0) err = last_error();
  if (!err) err = f.close();
  if (err) {
    ::unlink(staging.c_str());
    return failed(ReplaceStep::Write, err);
  }
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    err = last_error();
    ::unlink(staging.c_str());
    return failed(ReplaceStep::Rename, err);
  }
  flush_folder_of(path);
  return {};
}

// The rename lives in the folder; until the folder reaches the disk a power loss can take the
// new name away (or bring the old content back). Some file systems cannot flush a folder at all;
// there is nothing more to do then.
void flush_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid() && ::fsync(dir.get()) == 0) return;
  const int flush_error = errno;
  if (dir.valid() && (flush_error == EINVAL || flush_error == EOPNOTSUPP)) return;
  diagnostic_line(
      fmt::format("[zelmar-zevuruvov] saved {} but could not flush its folder to the disk: {}",
                  path.string(), os_error_text(flush_error)));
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
