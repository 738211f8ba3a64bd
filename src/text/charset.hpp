#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelmar::text {

// The value of the `charset` parameter of a Content-Type header (quotes and escapes removed,
// the first one when several are given); none when the header names no charset.
std::optional<std::string> charset_of(std::string_view content_type);

// A reply body as UTF-8 text. A byte-order mark decides first (UTF-8, UTF-16LE or UTF-16BE,
// the mark itself dropped); otherwise the charset that `content_type` names, converted by the
// system's iconv; UTF-8 when it names none or one that iconv does not know. Bytes that cannot
// be decoded become U+FFFD, so the result is always valid UTF-8.
std::string reply_text(std::string bytes, std::optional<std::string_view> content_type);

}  // namespace zelmar::text
