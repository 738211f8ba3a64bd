#include "text/charset.hpp"

#include <gtest/gtest.h>

namespace zelmar::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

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

struct DecodeCase {
  const char* name;
  std::optional<std::string> content_type;
  std::string bytes;
  std::string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ReplyText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ReplyText, DecodesToValidUtf8) {
  EXPECT_EQ(reply_text(GetParam().bytes, GetParam().content_type), GetParam().text);
}

const std::string kJson = "application/json; charset=";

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
                   std::string("\xFE\xFF\0\xE9", 4), "\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelmar::text
