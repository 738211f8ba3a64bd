#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace zelmar {

// Declared order matters: it is part of the error's public form.
enum class ErrorKind : std::uint8_t {
  FileNotFound,
  FileReadError,
  FileWriteError,
  DirectoryError,
  DeleteError,
  RenameError,
  NetworkError,
  ApiError,
  ParseError,
  MissingApiKey,
  UnknownProvider,
  TranscriptionError,
  FfmpegNotFound,
  ChunkingError,
  ReportNotFound,
  SerializationError,
  AppDataError,
  ConfigError,
  FrontmatterMissing,
  FrontmatterInvalidYaml,
  FrontmatterSchemaMismatch,
  ValidationError,
  InternalError,
};

inline constexpr int kErrorKindCount = 23;

// The one error type of every command and shared routine. One-text variants keep their text
// in `message`; ApiError also uses `provider` and `status`; the two frontmatter variants with
// fields use `path` and (`message` | `field`).
struct ZelmarError {
  ErrorKind kind = ErrorKind::InternalError;
  std::string message;
  std::string provider;
  std::uint16_t status = 0;
  std::string path;
  std::string field;

  static ZelmarError of(ErrorKind kind, std::string message) {
    ZelmarError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
  }
  static ZelmarError api(std::string provider, std::uint16_t status, std::string message) {
    ZelmarError e;
    e.kind = ErrorKind::ApiError;
    e.provider = std::move(provider);
    e.status = status;
    e.message = std::move(message);
    return e;
  }
  static ZelmarError invalid_yaml(std::string path, std::string message) {
    ZelmarError e = of(ErrorKind::FrontmatterInvalidYaml, std::move(message));
    e.path = std::move(path);
    return e;
  }
  static ZelmarError schema_mismatch(std::string path, std::string field) {
    ZelmarError e;
    e.kind = ErrorKind::FrontmatterSchemaMismatch;
    e.path = std::move(path);
    e.field = std::move(field);
    return e;
  }

  bool operator==(const ZelmarError&) const = default;
};

template <typename T>
using Result = std::expected<T, ZelmarError>;

inline std::unexpected<ZelmarError> fail(ErrorKind kind, std::string message) {
  return std::unexpected(ZelmarError::of(kind, std::move(message)));
}

std::string_view error_kind_name(ErrorKind kind);

// "File not found: …", "ZelmarCloud API error (401): …": used for event payloads and log lines.
std::string error_display(const ZelmarError& error);

// The object the page receives: {"message":…,"type":…} with keys in ascending order.
std::string error_to_json(const ZelmarError& error);

// An HTTP failure status: the message under error.message when `text` is such a JSON document,
// else the whole text.
ZelmarError api_error_from_body(std::string_view provider, std::uint16_t status,
                                std::string_view text);

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// FileNotFound for a missing file or path, FileReadError for anything else.
ZelmarError error_from_io(const std::error_code& ec);

// A failure of the HTTP client to send; `text` is the client's description.
ZelmarError error_from_transport(std::string text);

}  // namespace zelmar
