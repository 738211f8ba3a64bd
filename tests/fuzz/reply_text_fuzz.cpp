// Reply bodies as the cloud readers decode them: whatever the bytes and whatever charset the
// reply names, the text is valid UTF-8; a JSON reply whose body is UTF-8 comes back unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/charset.hpp"
#include "text/unicode.hpp"

namespace {

using zelmar::fuzz::expect;

// Charsets a server might name, the odd ones included: UCS-4 can carry values beyond Unicode,
// the ISO-2022 and UTF-7 family keep state between bytes.
constexpr std::string_view kCharsets[] = {
    "utf-8",  "ISO-8859-1", "windows-1252", "UTF-16LE",         "UTF-16BE",     "UTF-16",
    "UTF-32", "UCS-4",      "UCS-4LE",      "UCS-4BE",          "10646-1:1993", "WCHAR_T",
    "UCS-2",  "UTF-7",      "ISO-2022-JP",  "Shift_JIS",        "GB18030",      "BIG5",
    "EUC-KR", "KOI8-R",     "x-unheard-of", "latin1//TRANSLIT",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view charset = kCharsets[data[0] % std::size(kCharsets)];
  const bool json = (data[0] / std::size(kCharsets)) % 2 == 0;
  const std::string content_type =
      std::string(json ? "application/json" : "text/plain") + "; charset=" + std::string(charset);
  const std::string body(zelmar::fuzz::as_text(data + 1, size - 1));

  const std::string text = zelmar::text::reply_text(body, content_type);
  expect(zelmar::text::is_valid_utf8(text), "the decoded text is valid UTF-8", content_type);
  const bool utf8_body = zelmar::text::is_valid_utf8(body) &&
                         body.find('\0') == std::string::npos && !body.starts_with("\xEF\xBB\xBF");
  if (json && utf8_body)
    expect(text == body, "a UTF-8 JSON body is read as UTF-8 whatever its label", content_type);
  return 0;
}
