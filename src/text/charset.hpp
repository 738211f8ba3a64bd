#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelmar::text {

// The value of the `charset` parameter of a Content-Type header (quotes and escapes removed,
// the first one when several are given); none when the header names no charset.
std::optional<std::string> charset_of(std::string_view content_type);

// Whether a Content-Type names JSON: application/json, or a type with the "+json" suffix.
bool is_json_media_type(std::string_view content_type);

// A reply body as UTF-8 text. A byte-order mark decides first (UTF-8, UTF-16LE or UTF-16BE,
// the mark itself dropped); then a JSON reply (`is_json_media_type`) whose body is valid UTF-8
// without NUL bytes is that UTF-8 whatever charset it names, since JSON is UTF-8; otherwise the
// charset that `content_type` names, converted by the system's iconv; UTF-8 when it names none
// or one that iconv does not know. Bytes that cannot be decoded, and whatever a charset decodes
// to that is no Unicode character, become U+FFFD, so the result is always valid UTF-8.
std::string reply_text(std::string bytes, std::optional<std::string_view> content_type);

}  // namespace zelmar::text
