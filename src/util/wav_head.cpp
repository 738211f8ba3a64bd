/*
 * Tells a WAV file with sound in it from one that ends at its header, answering yes when the file
 * can't be read or its first bytes show no data chunk.
 */
#include "util/wav_head.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "util/unique_fd.hpp"

namespace zelmar::util {

bool wav_holds_audio(std::span<const unsigned char> head, std::uint64_t size) {
  if (head.size() < 12) return size > 0;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  const auto data = text.find("data", 12);
  if (data == std::string_view::npos) return true;
  // The chunk's id and length take 8 bytes: with "data" at 36, a 44-byte file holds no audio and a
  // 45-byte one does.
  return size > data + 8;
}

bool wav_file_holds_audio(const char* path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return true;
  std::array<unsigned char, 256> head{};
  ssize_t n;
  do {
    n = ::pread(fd.get(), head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return true;
  return wav_holds_audio(std::span(head).first(static_cast<std::size_t>(n)),
                         static_cast<std::uint64_t>(st.st_size));
}

}  // namespace zelmar::util
