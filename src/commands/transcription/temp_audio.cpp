#include "commands/transcription/temp_audio.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text/unicode.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/temp_files.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;

namespace {

ZelmarError validation(std::string message) {
  return ZelmarError::of(ErrorKind::ValidationError, std::move(message));
}

}  // namespace

Result<std::string> save_temp_audio(std::string_view audio_base64, std::string_view extension) {
  const bool extension_ok =
      !extension.empty() && extension.size() <= 10 && std::ranges::all_of(extension, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
  if (!extension_ok) return std::unexpected(validation("Invalid temp file path"));
  auto bytes = util::base64_decode(audio_base64);
  if (!bytes)
    return std::unexpected(validation(fmt::format("Invalid base64 audio data: {}", bytes.error())));
  const fs::path path = util::temp_dir() /
                        fmt::format("{}{}.{}", util::kRecordingPrefix, util::new_uuid(), extension);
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
  auto canonical = util::validate_temp_recording_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  if (::unlink(canonical->c_str()) != 0)
    return fail(ErrorKind::DeleteError,
                fmt::format("Failed to delete recording: {}", os_error_text(errno)));
  return {};
}

Result<std::string> copy_audio_to(std::string_view source_path, std::string_view dest_path) {
  if (!util::has_metadata(source_path))
    return fail(ErrorKind::FileReadError, fmt::format("Recording not found at {}", source_path));
  auto canonical = util::validate_temp_recording_path(source_path);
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
