#include "util/temp_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "text/unicode.hpp"
#include "util/path_name.hpp"
#include "util/random.hpp"
#include "util/unique_fd.hpp"

namespace zelmar::util {

namespace fs = std::filesystem;

fs::path temp_dir() {
  // As the environment names it, unchecked: a missing directory must fail where it is used,
  // never silently become another one.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return fs::path(tmp);
  return fs::path("/tmp");
}

std::expected<std::string, std::string> new_uuid() {
  std::array<unsigned char, 16> b{};
  if (auto err = random_bytes(b))
    return std::unexpected(
        fmt::format("the system's random source failed: {}", os_error_text(err)));
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::expected<std::string, std::string> fresh_derived_name(std::string_view suffix) {
  auto uuid = new_uuid();
  if (!uuid) return std::unexpected(uuid.error());
  return derived_name(*uuid, suffix);
}

std::error_code create_exclusively(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return {errno, std::system_category()};
  return {};
}

std::expected<fs::path, std::string> create_derived_file(std::string_view suffix) {
  const auto failed = [](std::string_view why) {
    return std::unexpected(fmt::format("Failed to create temporary audio file: {}", why));
  };
  std::error_code ec;
  // A fresh UUID that is taken already cannot happen by chance; still, never reuse a name, and
  // never go round for good on a random source that repeats itself.
  for (int tries = 0; tries < kRandomTries; ++tries) {
    const auto uuid = new_uuid();
    if (!uuid) return failed(uuid.error());
    fs::path path = temp_dir() / fmt::format("{}{}{}", kRecordingPrefix, *uuid, suffix);
    ec = create_exclusively(path);
    if (!ec) return path;
    if (ec.value() != EEXIST) break;
  }
  return failed(os_error_text(ec));
}

namespace {

ZelmarError validation(std::string message) {
  return ZelmarError::of(ErrorKind::ValidationError, std::move(message));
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
  // What counts is the file the path ends at: a link named like one of ours may lead anywhere.
  // Ours lie in the temporary directory itself, never in a folder below it.
  if (canonical.parent_path() != tmp)
    return std::unexpected(validation("Refused: path is not inside the temp directory"));
  if (!canonical.filename().string().starts_with(kRecordingPrefix))
    return std::unexpected(validation("Refused: not a Zelmar recording filename"));
  return canonical;
}

}  // namespace zelmar::util
