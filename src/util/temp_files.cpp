#include "util/temp_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "text/unicode.hpp"
#include "util/path_name.hpp"

namespace zelmar::util {

namespace fs = std::filesystem;

fs::path temp_dir() {
  // As the environment names it, unchecked: a missing directory must fail where it is used,
  // never silently become another one.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return fs::path(tmp);
  return fs::path("/tmp");
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::error_code create_exclusively(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::system_category()};
  ::close(fd);
  return {};
}

std::expected<fs::path, std::string> create_derived_file(std::string_view suffix) {
  for (;;) {
    fs::path path = temp_dir() / fmt::format("{}{}{}", kRecordingPrefix, new_uuid(), suffix);
    const std::error_code ec = create_exclusively(path);
    if (!ec) return path;
    // A fresh UUID that is taken already cannot happen by chance; still, never reuse a name.
    if (ec.value() != EEXIST)
      return std::unexpected(
          fmt::format("Failed to create temporary audio file: {}", os_error_text(ec)));
  }
}

namespace {

ZelmarError validation(std::string message) {
  return ZelmarError::of(ErrorKind::ValidationError, std::move(message));
}

bool inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator of the directory
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> validate_temp_recording_path(std::string_view path) {
  const auto name = final_component(path);
  if (!name || !text::is_valid_utf8(*name))
    return std::unexpected(validation("Invalid path: no filename"));
  if (!name->starts_with(kRecordingPrefix))
    return std::unexpected(validation("Refused: not a Zelmar recording filename"));
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec)
    return std::unexpected(validation(fmt::format("Cannot resolve path: {}", os_error_text(ec))));
  const fs::path tmp = fs::canonical(temp_dir(), ec);
  if (ec)
    return std::unexpected(
        validation(fmt::format("Cannot resolve temp dir: {}", os_error_text(ec))));
  if (!inside(canonical, tmp))
    return std::unexpected(validation("Refused: path is not inside the temp directory"));
  return canonical;
}

}  // namespace zelmar::util
