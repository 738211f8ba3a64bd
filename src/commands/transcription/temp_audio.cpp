#include "commands/transcription/temp_audio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "modules/transcription/derived_path.hpp"
#include "text/unicode.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace zelmar::commands {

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

std::expected<fs::path, std::string> create_derived_file(std::string_view suffix) {
  for (;;) {
    fs::path path = temp_dir() / fmt::format("{}{}{}", kRecordingPrefix, new_uuid(), suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // A fresh UUID that is taken already cannot happen by chance; still, never reuse a name.
    if (errno != EEXIST)
      return std::unexpected(
          fmt::format("Failed to create temporary audio file: {}", os_error_text(errno)));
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
  const auto name = transcription::final_component(path);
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

Result<std::string> save_temp_audio(std::string_view audio_base64, std::string_view extension) {
  const bool extension_ok =
      !extension.empty() && extension.size() <= 10 && std::ranges::all_of(extension, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
  if (!extension_ok) return std::unexpected(validation("Invalid temp file path"));
  auto bytes = util::base64_decode(audio_base64);
  if (!bytes)
    return std::unexpected(validation(fmt::format("Invalid base64 audio data: {}", bytes.error())));
  const fs::path path =
      temp_dir() / fmt::format("{}{}.{}", kRecordingPrefix, new_uuid(), extension);
  // Consultation audio in a directory that every local user can list: for our user only.
  if (auto err = util::write_file(path, *bytes, 0600)) {
    // Half a recording would be offered for recovery at the next start.
    ::unlink(path.c_str());
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to write temp audio file: {}", os_error_text(err)));
  }
  std::string text = path.string();
  if (!text::is_valid_utf8(text)) return std::unexpected(validation("Invalid temp file path"));
  return text;
}

Result<void> delete_temp_audio(std::string_view path) {
  if (!util::has_metadata(path)) return {};
  auto canonical = validate_temp_recording_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  if (::unlink(canonical->c_str()) != 0)
    return fail(ErrorKind::DeleteError,
                fmt::format("Failed to delete recording: {}", os_error_text(errno)));
  return {};
}

Result<std::string> copy_audio_to(std::string_view source_path, std::string_view dest_path) {
  if (!util::has_metadata(source_path))
    return fail(ErrorKind::FileReadError, fmt::format("Recording not found at {}", source_path));
  auto canonical = validate_temp_recording_path(source_path);
  if (!canonical) return std::unexpected(canonical.error());
  std::error_code ec;
  fs::copy_file(*canonical, fs::path(dest_path), fs::copy_options::overwrite_existing, ec);
  if (ec)
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to copy recording: {}", os_error_text(ec)));
  return std::string(dest_path);
}

void register_temp_audio_commands(CommandTable& table) {
  table.add("save_temp_audio", [](ArgReader& args, CommandContext&) {
    auto data = args.text("audioBase64");
    if (!data) return data.error();
    auto extension = args.text("extension");
    if (!extension) return extension.error();
    return reply_text(save_temp_audio(*data, *extension));
  });
  table.add("delete_temp_audio", [](ArgReader& args, CommandContext&) {
    auto path = args.text("path");
    if (!path) return path.error();
    return reply_null(delete_temp_audio(*path));
  });
  table.add("copy_audio_to", [](ArgReader& args, CommandContext&) {
    auto source = args.text("sourcePath");
    if (!source) return source.error();
    auto dest = args.text("destPath");
    if (!dest) return dest.error();
    return reply_text(copy_audio_to(*source, *dest));
  });
}

}  // namespace zelmar::commands
