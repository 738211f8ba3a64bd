#include "util/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zelmar::util {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

struct FdOwner {
  int fd;
  ~FdOwner() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code close_owned(FdOwner& f) {
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return last_error();
  return {};
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

}  // namespace

std::error_code read_file(const std::filesystem::path& path, std::string& out) {
  FdOwner f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return last_error();
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::system_category()};
  // For a regular file one read of its size plus one byte normally reaches the end: a short
  // read there means end of file, which spares the extra call that would return 0.
  const bool regular = S_ISREG(st.st_mode);
  std::size_t want = regular ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
  out.clear();
  std::size_t used = 0;
  for (;;) {
    if (out.size() < used + want) out.resize(used + want);
    ssize_t n = ::read(f.fd, out.data() + used, want);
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
  FdOwner f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (f.fd < 0) return last_error();
  if (auto err = write_all(f.fd, data)) return err;
  return close_owned(f);
}

std::error_code replace_file(const std::filesystem::path& path, std::string_view data, mode_t mode,
                             ReplaceStep* failed_step) {
  const auto failed = [&](ReplaceStep step, std::error_code err) {
    if (failed_step) *failed_step = step;
    return err;
  };
  // A leading dot and a trailing random part: no listing that looks for the real name's
  // extension takes it for a finished file.
  std::filesystem::path staging = path;
  staging.replace_filename(fmt::format(".{}.{}.part", path.filename().string(), random_hex(8)));
  FdOwner f{::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
  if (f.fd < 0) return failed(ReplaceStep::Write, last_error());
  std::error_code err;
  // The user's own mode on the file being replaced carries over, the umask not applied again.
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    if (::fchmod(f.fd, old.st_mode & 07777) != 0) err = last_error();
  if (!err) err = write_all(f.fd, data);
  if (!err && ::fsync(f.fd) != 0) err = last_error();
  if (!err) err = close_owned(f);
  if (err) {
    ::unlink(staging.c_str());
    return failed(ReplaceStep::Write, err);
  }
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    err = last_error();
    ::unlink(staging.c_str());
    return failed(ReplaceStep::Rename, err);
  }
  // The rename lives in the folder; until the folder reaches the disk a power loss can take the
  // new name away (or bring the old content back) although the save was reported done.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  FdOwner dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return failed(ReplaceStep::Rename, last_error());
  // Some file systems cannot flush a folder at all (EINVAL); there is nothing more to do then.
  if (::fsync(dir.fd) != 0 && errno != EINVAL) return failed(ReplaceStep::Rename, last_error());
  return {};
}

std::error_code create_directories(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return {EEXIST, std::system_category()};
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec;
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zelmar::util
