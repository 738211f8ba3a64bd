/*
 * Turns an error value into its display line or its JSON object, and builds error values from HTTP
 * bodies, OS error codes and transport failures. Two constant tables indexed by the kind's number
 * supply names and prefixes, while kinds that carry extra fields get their own switch cases.
 */
#include "error.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace zelmar {

namespace {

// Indexed by the enumerator's value, so the entries must follow the order of ErrorKind. A missing
// initialiser would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kErrorKindCount> kNames = {
    "FileNotFound",
    "FileReadError",
    "FileWriteError",
    "DirectoryError",
    "DeleteError",
    "RenameError",
    "NetworkError",
    "ApiError",
    "ParseError",
    "MissingApiKey",
    "UnknownProvider",
    "TranscriptionError",
    "FfmpegNotFound",
    "ChunkingError",
    "ReportNotFound",
    "SerializationError",
    "AppDataError",
    "ConfigError",
    "FrontmatterMissing",
    "FrontmatterInvalidYaml",
    "FrontmatterSchemaMismatch",
    "ValidationError",
    "InternalError",
};

// Same order as kNames. The empty entries belong to the kinds error_display formats itself; they
// hold the place so that later prefixes stay at their index.
constexpr std::array<std::string_view, kErrorKindCount> kPrefixes = {
    "File not found: ",
    "Failed to read file: ",
    "Failed to write file: ",
    "Failed to create directory: ",
    "Failed to delete file: ",
    "Failed to rename file: ",
    "Network error: ",
    "",
    "Failed to parse response: ",
    "API key is missing for ",
    "Unknown provider: ",
    "Transcription failed: ",
    "FFmpeg is not installed: ",
    "Audio chunking failed: ",
    "Report not found: ",
    "Serialization error: ",
    "Failed to get app data directory: ",
    "Configuration error: ",
    "Frontmatter missing in ",
    "",
    "",
    "Validation error: ",
    "Internal error: ",
};

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return kNames[static_cast<int>(kind)]; }

std::string error_display(const ZelmarError& e) {
  switch (e.kind) {
    case ErrorKind::ApiError:
      return fmt::format("{} API error ({}): {}", e.provider, e.status, e.message);
    case ErrorKind::FrontmatterInvalidYaml:
      return fmt::format("Invalid YAML frontmatter in {}: {}", e.path, e.message);
    case ErrorKind::FrontmatterSchemaMismatch:
      return fmt::format("Frontmatter schema mismatch in {}: {}", e.path, e.field);
    default:
      // ReportNotFound with message "a.md" gives "Report not found: a.md".
      return fmt::format("{}{}", kPrefixes[static_cast<int>(e.kind)], e.message);
  }
}

std::string error_to_json(const ZelmarError& e) {
  std::string out;
  json::Writer w(out);
  // The key is left open here, so each case below must write exactly one value, an object or a
  // string, before "type" follows. The writer keeps call order, so the ascending key order comes
  // from the order of these calls.
  w.begin_object().key("message");
  switch (e.kind) {
    case ErrorKind::ApiError:
      w.begin_object()
          .key("message")
          .string(e.message)
          .key("provider")
          .string(e.provider)
          .key("status")
          .number(static_cast<unsigned>(e.status))
          .end_object();
      break;
    case ErrorKind::FrontmatterInvalidYaml:
      w.begin_object().key("message").string(e.message).key("path").string(e.path).end_object();
      break;
    case ErrorKind::FrontmatterSchemaMismatch:
      w.begin_object().key("field").string(e.field).key("path").string(e.path).end_object();
      break;
    default:
      w.string(e.message);
  }
  w.key("type").string(error_kind_name(e.kind)).end_object();
  return out;
}

ZelmarError api_error_from_body(std::string_view provider, std::uint16_t status,
                                std::string_view text) {
  // Starts as the whole body, so a failed parse or an unexpected shape needs no handling of its
  // own.
  std::string message(text);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string scratch;
  if (json::parse_document(parser, text, doc, scratch) == simdjson::SUCCESS) {
    std::string_view inner;
    // {"error":{"message":"bad key"}} yields "bad key", while {"error":"bad key"} keeps the whole
    // body, because member() finds nothing in a string.
    if (const auto error = json::member(doc, "error"))
      if (const auto text = json::member(*error, "message");
          text && text->get_string().get(inner) == simdjson::SUCCESS)
        message.assign(inner);
  }
  return ZelmarError::api(std::string(provider), status, std::move(message));
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // The text may point into the local buffer, so it is copied into the result before returning.
  return fmt::format("{} (os error {})", text, errnum);
}

std::string os_error_text(const std::error_code& ec) {
  // In these categories the value is an errno number on POSIX; numbers of other categories mean
  // something else, so those use their own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

ZelmarError error_from_io(const std::error_code& ec) {
  // Comparing with an errc condition matches ENOENT from the system and the generic category
  // alike.
  const bool not_found = ec == std::errc::no_such_file_or_directory;
  return ZelmarError::of(not_found ? ErrorKind::FileNotFound : ErrorKind::FileReadError,
                         os_error_text(ec));
}

ZelmarError error_from_transport(std::string text) {
  return ZelmarError::of(ErrorKind::NetworkError, std::move(text));
}

}  // namespace zelmar
