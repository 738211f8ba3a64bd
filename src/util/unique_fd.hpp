#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zelmar::util {

// Owns one open file descriptor (or none, -1) and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and says whether the close failed: a write that did not reach the file may
  // only show there.
  std::error_code close() {
    if (::close(release()) != 0) return {errno, std::system_category()};
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace zelmar::util
