/*
 * Pins down how a reply's bytes and its Content-Type become UTF-8 text. Tables cover the three
 * steps on their own: finding the charset parameter, telling JSON media types from others, and
 * decoding under the chosen charset. A last group feeds code points that UTF-8 cannot hold through
 * charsets that can carry them. The expected texts are spelled as raw bytes, so the results do not
 * depend on the encoding of the source.
 */
#include "text/charset.hpp"

#include <gtest/gtest.h>

#include "text/unicode.hpp"

namespace zelmar::text {
namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// The parameter name matches in any case but only as a whole, so "mycharset" does not count. A
// quoted value loses its quotes and backslashes, and text inside another parameter's quotes is not
// searched. The first charset wins. An empty value comes back as "", which differs from having no
// parameter, and "charset=latin1" with no media type before it yields nothing.
TEST(CharsetOf, ReadsTheCharsetParameterOfAContentType) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"application/json", std::nullopt},
      {"application/json;", std::nullopt},
      {"application/json; charset=iso-8859-1", "iso-8859-1"},
      {"text/plain;CHARSET=Latin1", "Latin1"},
      {"text/plain; charset = utf-16le ", "utf-16le"},
      {R"(application/json; charset="UTF-8")", "UTF-8"},
      {R"(text/plain; format="a;charset=koi8-r"; charset=utf-8)", "utf-8"},
      {R"(text/plain; charset="utf\-8)", "utf-8"},
      {"text/plain; foo; charset=cp1252; charset=utf-8", "cp1252"},
      {"text/plain; mycharset=koi8-r", std::nullopt},
      {"text/plain; charset=", ""},
      {"charset=latin1", std::nullopt},
  };
  for (const auto& [content_type, charset] : cases)
    EXPECT_EQ(charset_of(content_type), charset) << content_type;
}

// `content_type` without a value stands for a reply that has no such header. The byte strings may
// hold NULs, so the rows that need them pass an explicit length.
struct DecodeCase {
  const char* name;
  std::optional<std::string> content_type;
  std::string bytes;
  std::string text;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ReplyText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ReplyText, DecodesToValidUtf8) {
  EXPECT_EQ(reply_text(GetParam().bytes, GetParam().content_type), GetParam().text);
}

const std::string kJson = "application/json; charset=";

// The rows fix an order of precedence: a byte order mark beats the label, a JSON body in UTF-8
// beats a label that disagrees, then the label decides, and an unknown name falls back to UTF-8.
// Being valid UTF-8 is not enough for the JSON rule: "{\0}\0" is valid, yet its UTF-16LE label
// must win. In the lone-surrogate row the units are 0061, D800 and 007A with one byte left over,
// giving a, U+FFFD, z, U+FFFD. Literals are split after \x9F because the "e" that follows would be
// read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyText,
    ::testing::Values(
        DecodeCase{"NoHeaderIsUtf8", std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
        DecodeCase{"Latin1ByteIsOneLetter", kJson + "ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        DecodeCase{"Windows1252EuroSign", kJson + "windows-1252", "5\x80", "5\xE2\x82\xAC"},
        DecodeCase{"Utf16BigEndianByName", kJson + "utf-16be", std::string("\0{\0\xE9", 4),
                   "{\xC3\xA9"},
        DecodeCase{"Utf16LoneSurrogateAndCutOffUnit", kJson + "UTF-16LE",
                   std::string("a\0\x00\xD8z\0\x41", 7), "a" + kFffd + "z" + kFffd},
        DecodeCase{"ByteNotInTheCharset", kJson + "us-ascii", "a\xE9z", "a" + kFffd + "z"},
        DecodeCase{"MultiByteCharsetWithBrokenPair", kJson + "Shift_JIS", "\x82\xA0\x82",
                   "\xE3\x81\x82" + kFffd},
        DecodeCase{"Utf8NameSpelledOtherwise", kJson + "utf8", "a\xE2\x86", "a" + kFffd},
        DecodeCase{"UnknownNameIsUtf8", kJson + "zelmar-unheard-of", "caf\xC3\xA9", "caf\xC3\xA9"},
        DecodeCase{"NameWithIconvOptionsIsUtf8", kJson + "latin1//TRANSLIT", "caf\xC3\xA9",
                   "caf\xC3\xA9"},
        DecodeCase{"Utf8MarkOutranksTheName", kJson + "iso-8859-1", "\xEF\xBB\xBF\xC3\xA9",
                   "\xC3\xA9"},
        DecodeCase{"Utf16MarkOutranksTheName", kJson + "iso-8859-1",
                   std::string("\xFE\xFF\0\xE9", 4), "\xC3\xA9"},
        // JSON is UTF-8: a label that says otherwise on a UTF-8 body is a gateway's mistake.
        DecodeCase{"Utf8JsonLabelledLatin1StaysUtf8", kJson + "ISO-8859-1",
                   "{\"t\":\"Gr\xC3\xBC\xC3\x9F"
                   "e, Fran\xC3\xA7oise\"}",
                   "{\"t\":\"Gr\xC3\xBC\xC3\x9F"
                   "e, Fran\xC3\xA7oise\"}"},
        DecodeCase{"Utf8JsonSuffixTypeLabelledCp1252StaysUtf8",
                   "Application/Problem+JSON; charset=windows-1252", "\xE2\x82\xAC",
                   "\xE2\x82\xAC"},
        DecodeCase{"Latin1JsonThatIsNoUtf8GoesByTheLabel", kJson + "ISO-8859-1",
                   "\"Gr\xFC\xDF"
                   "e\"",
                   "\"Gr\xC3\xBC\xC3\x9F"
                   "e\""},
        DecodeCase{"AsciiUtf16JsonGoesByTheLabel", kJson + "UTF-16LE", std::string("{\0}\0", 4),
                   "{}"},
        DecodeCase{"AsciiUtf32JsonGoesByTheLabel", kJson + "UTF-32BE",
                   std::string("\0\0\0{\0\0\0}", 8), "{}"},
        DecodeCase{"Utf8TextThatIsNoJsonGoesByTheLabel", "text/plain; charset=ISO-8859-1",
                   "\xC3\xBC", "\xC3\x83\xC2\xBC"},
        DecodeCase{"UcsFourAboveTheLastCharacterIsReplaced", kJson + "UCS-4BE",
                   std::string("\0\0\0a\0\x11\0\0\0\0\0b", 12), "a" + kFffd + "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the charset, what comes out is valid UTF-8: values beyond U+10FFFF and surrogates,
// which some charsets can carry, become U+FFFD; the letters around them stay.
TEST(ReplyText, EveryCharsetDecodesToValidUtf8) {
  // The same bytes go through every name, including those that do not use four-byte units, so the
  // first loop asserts validity and not a particular text.
  const char* const charsets[] = {"UCS-4",  "UCS-4BE", "UCS-4LE", "10646-1:1993", "WCHAR_T",
                                  "UTF-32", "UTF-16",  "UTF-7",   "ISO-2022-JP",  "UCS-2"};
  // Code points as 32-bit values: a letter, above U+10FFFF, the largest value, a surrogate.
  const std::uint32_t values[] = {'a', 0x110000, 0x7FFFFFFF, 0xFFFFFFFF, 0xD800, 'b'};
  for (const char* charset : charsets) {
    // Names such as "UCS-4" and "WCHAR_T" do not state a byte order, so both are tried.
    for (const bool big_endian : {true, false}) {
      std::string bytes;
      // Writes four bytes per value: 0x110000 becomes 00 11 00 00 in big-endian order and 00 00 11
      // 00 in little-endian order.
      for (const std::uint32_t value : values)
        for (int i = 0; i < 4; ++i)
          bytes += static_cast<char>(value >> (big_endian ? 8 * (3 - i) : 8 * i));
      // text/plain keeps the JSON rule out, so the label is what counts.
      const std::string text = reply_text(bytes, std::string("text/plain; charset=") + charset);
      EXPECT_TRUE(is_valid_utf8(text)) << charset << (big_endian ? " big" : " little");
    }
  }
  // These two are read as big-endian four-byte units, so here the outcome can be checked more
  // closely: the letters at both ends survive and the bad values between them leave at least one
  // U+FFFD.
  for (const char* charset : {"UCS-4BE", "10646-1:1993"}) {
    std::string bytes;
    for (const std::uint32_t value : values)
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> 8 * (3 - i));
    const std::string text = reply_text(bytes, std::string("text/plain; charset=") + charset);
    EXPECT_TRUE(text.starts_with("a") && text.ends_with("b")) << charset;
    EXPECT_NE(text.find(kFffd), std::string::npos) << charset;
  }
}

// Parameters, surrounding blanks and letter case do not matter. The +json suffix needs a type
// before it, so "+json" alone fails, and "jsonp" shows that a matching prefix is not enough.
TEST(JsonMediaType, IsApplicationJsonOrAPlusJsonType) {
  const std::pair<const char*, bool> cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=latin1", true},
      {" application/json ;x=y", true},
      {"application/problem+json", true},
      {"application/vnd.api+json", true},
      {"text/json", false},
      {"text/plain; charset=utf-8", false},
      {"application/jsonp", false},
      {"+json", false},
      {"", false},
  };
  for (const auto& [type, json] : cases) EXPECT_EQ(is_json_media_type(type), json) << type;
}

}  // namespace
}  // namespace zelmar::text
