#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelmar::util {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

struct FdOwner {
  int fd;
  ~FdOwner() {
    if (fd >= 0) ::close(fd);
  }
};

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

std::error_code write_file(const std::filesystem::path& path, std::string_view data) {
  FdOwner f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) return last_error();
  while (!data.empty()) {
    ssize_t n = ::write(f.fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return last_error();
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
