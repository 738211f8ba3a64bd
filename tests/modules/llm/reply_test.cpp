/*
 * Checks how the status and body of a model reply turn into text or an error, for report
 * generation and for OCR. A status outside 200 to 299 gives an API error whatever the body holds;
 * after that the JSON must have the expected shape, and finally there must be some text in it.
 * Errors are mostly compared whole, kind and message together. Parse errors quote the body through
 * the excerpt function, so the length limit tested near the end applies to them as well.
 */
#include <gtest/gtest.h>

#include "modules/llm/openai_response.hpp"
#include "modules/llm/zelmar_cloud.hpp"
#include "support/error_print.hpp"

namespace zelmar::llm {
namespace {

const std::string kEmpty = "Empty response from Zelmar Cloud";

struct ReplyCase {
  const char* name;
  std::string body;
  // Expected text, or the ParseError text when `fails`.
  std::string expected;
  // False by default, so cases that expect text can leave it out.
  bool fails = false;
};

class GenerateReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(GenerateReply, BecomesTextOrParseError) {
  const auto& c = GetParam();
  auto result = read_generate_reply(200, c.body);
  if (c.fails) {
    // Stops here if the reading succeeded, as there would be no error to look at; the unexpected
    // text is printed.
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), ZelmarError::of(ErrorKind::ParseError, c.expected));
  } else {
    ASSERT_TRUE(result) << error_display(result.error());
    EXPECT_EQ(*result, c.expected);
  }
}

// Gives the body uncut, so it suits only bodies of at most 300 bytes; a longer one would be
// shortened in the real message.
std::string parse_error(std::string_view fault, std::string_view body) {
  return "Zelmar Cloud response parse error: " + std::string(fault) +
         ". Body: " + std::string(body);
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Reasoning goes into a thinking block, followed by a blank line and then the content. Only
// missing, null or empty reasoning drops the block, so two blanks still make one. Without
// reasoning, content made of white space counts as empty, including the wide space U+3000. Records
// may also be arrays: in [[[["Text","Why"]]]] the levels are the response, its list of choices,
// one choice, and a message with content before reasoning.
INSTANTIATE_TEST_SUITE_P(
    Assembly, GenerateReply,
    ::testing::Values(
        ReplyCase{"ContentOnly", R"({"choices":[{"message":{"content":"Hello"}}]})", "Hello"},
        ReplyCase{"ReasoningBeforeContent",
                  R"({"choices":[{"message":{"content":"Text","reasoning_content":"Why"}}]})",
                  "<thinking>\nWhy\n</thinking>\n\nText"},
        ReplyCase{"EmptyReasoningAddsNoBlock",
                  R"({"choices":[{"message":{"content":"Text","reasoning_content":""}}]})", "Text"},
        ReplyCase{"BlankReasoningStillMakesABlock",
                  R"({"choices":[{"message":{"content":null,"reasoning_content":"  "}}]})",
                  "<thinking>\n  \n</thinking>\n\n"},
        ReplyCase{"ReasoningWithoutContent",
                  R"({"choices":[{"message":{"reasoning_content":"Why"}}]})",
                  "<thinking>\nWhy\n</thinking>\n\n"},
        ReplyCase{"ContentIsNotTrimmed", R"({"choices":[{"message":{"content":"  A \n"}}]})",
                  "  A \n"},
        ReplyCase{"OnlyTheFirstChoiceCounts",
                  R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}]})", "A"},
        ReplyCase{
            "UnlistedKeysIgnored",
            R"({"id":"c1","choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"A","tool_calls":[],"role":"x"}}],"usage":{"total":3}})",
            "A"},
        ReplyCase{"RecordsByPosition", R"([[[["Text","Why"]]]])",
                  "<thinking>\nWhy\n</thinking>\n\nText"},
        ReplyCase{"PositionalNullsAreNone", R"([[[[ "Text", null ]]]])", "Text"},
        ReplyCase{"TrailingWhiteSpaceAllowed",
                  "{\"choices\":[{\"message\":{\"content\":\"A\"}}]} \r\n\t", "A"},
        ReplyCase{"NoChoices", R"({"choices":[]})", kEmpty, true},
        ReplyCase{"NeitherContentNorReasoning", R"({"choices":[{"message":{}}]})", kEmpty, true},
        ReplyCase{"WhiteSpaceContent",
                  "{\"choices\":[{\"message\":{\"content\":\" \\n\xE3\x80\x80\"}}]}", kEmpty,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The outer object is one level and the arrays add 127, which reaches the limit of 128. The deep
// key is not one the reader uses, yet its nesting counts.
const std::string kDeep128 =
    R"({"choices":[{"message":{"content":"A"}}],"x":)" + nested_arrays(127) + "}";
// One level more than allowed. The list of choices is empty, so a parse error here also shows that
// depth is checked before emptiness. At 275 bytes the body is still short enough to be quoted in
// full.
const std::string kDeep129 = R"({"choices":[],"x":)" + nested_arrays(128) + "}";

// A key that is read may appear only once, whereas an unread one such as role may repeat, as a
// case above shows. An array in place of a record must have exactly as many elements as the record
// has fields.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, GenerateReply,
    ::testing::Values(
        ReplyCase{"ContentAsParts", R"({"choices":[{"message":{"content":[{"text":"A"}]}}]})",
                  parse_error("invalid type: sequence, expected a string",
                              R"({"choices":[{"message":{"content":[{"text":"A"}]}}]})"),
                  true},
        ReplyCase{"MissingChoices", R"({"data":[]})",
                  parse_error("missing field `choices`", R"({"data":[]})"), true},
        ReplyCase{"NullChoices", R"({"choices":null})",
                  parse_error("invalid type: null, expected a sequence", R"({"choices":null})"),
                  true},
        ReplyCase{"MissingMessage", R"({"choices":[{}]})",
                  parse_error("missing field `message`", R"({"choices":[{}]})"), true},
        ReplyCase{"RepeatedChoices", R"({"choices":[],"choices":[]})",
                  parse_error("duplicate field `choices`", R"({"choices":[],"choices":[]})"), true},
        ReplyCase{"RepeatedContent", R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
                  parse_error("duplicate field `content`",
                              R"({"choices":[{"message":{"content":"a","content":"b"}}]})"),
                  true},
        ReplyCase{"ShortPositionalRecord", R"([[[["Text"]]]])",
                  parse_error("invalid length 1, expected struct ResponseMessage with 2 elements",
                              R"([[[["Text"]]]])"),
                  true},
        ReplyCase{"LongPositionalRecord", R"([[],1])",
                  parse_error("invalid length 2, expected struct OpenAIResponse with 1 element",
                              R"([[],1])"),
                  true},
        ReplyCase{"ScalarInsteadOfRecord", R"({"choices":["x"]})",
                  parse_error(R"(invalid type: string "x", expected struct Choice)",
                              R"({"choices":["x"]})"),
                  true},
        ReplyCase{"DeepestAllowedNesting", kDeep128, "A"},
        ReplyCase{"TooDeep", kDeep129,
                  parse_error("The JSON document was too deep (too many nested objects and arrays)",
                              kDeep129),
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerateReply, SyntaxFaultsAndEmptyBodiesQuoteTheBody) {
  // Text after a complete document is a fault, unlike trailing white space. Only the start and end
  // of the message are compared, which leaves the wording of the syntax fault open.
  for (std::string body : {"", "   ", "{\"choices\":[]} x", "not json", "{\"choices\":[}"}) {
    auto result = read_generate_reply(200, body);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().kind, ErrorKind::ParseError);
    EXPECT_TRUE(result.error().message.starts_with("Zelmar Cloud response parse error: "))
        << result.error().message;
    EXPECT_TRUE(result.error().message.ends_with(". Body: " + body)) << result.error().message;
  }
}

TEST(GenerateReply, StatusOutsideTwoHundredsIsAnApiError) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;
  };
  // The message is taken from error.message when the body has that shape. Otherwise the body is
  // used as it is, with its final newline, even when it is empty or has a plain string as its
  // error. Status 199 fails although its body would be a good reply.
  const Case cases[] = {
      {402, R"({"error":{"message":"Insufficient credit","code":402}})", "Insufficient credit"},
      {500, "upstream fell over\n", "upstream fell over\n"},
      {401, R"({"error":"plain"})", R"({"error":"plain"})"},
      {503, "", ""},
      {199, R"({"choices":[{"message":{"content":"A"}}]})",
       R"({"choices":[{"message":{"content":"A"}}]})"},
      {300, "moved", "moved"},
  };
  for (const auto& c : cases) {
    auto result = read_generate_reply(c.status, c.body);
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), ZelmarError::api("ZelmarCloud", c.status, c.message));
  }
  // The upper end of the accepted range, next to the refused 300 above.
  EXPECT_EQ(read_generate_reply(299, R"({"choices":[{"message":{"content":"A"}}]})"), "A");
}

TEST(ReplyExcerpt, CutsAtThreeHundredBytesOnACharacterBoundary) {
  const std::string ascii300(300, 'x');
  // Exactly 300 bytes come back unchanged. One more byte brings in the ellipsis, which is added
  // after the cut and does not count towards the limit.
  EXPECT_EQ(reply_excerpt(ascii300), ascii300);
  EXPECT_EQ(reply_excerpt(ascii300 + "y"), ascii300 + "\u2026");
  // "é" takes bytes 299 and 300: the excerpt stops before it.
  const std::string straddling = std::string(299, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(reply_excerpt(straddling), std::string(299, 'x') + "\u2026");
  // A four-byte character ending exactly at byte 300 stays whole.
  const std::string ending = std::string(296, 'x') + "\xF0\x9F\x98\x80" + "tail";
  EXPECT_EQ(reply_excerpt(ending), std::string(296, 'x') + "\xF0\x9F\x98\x80\u2026");
  EXPECT_EQ(reply_excerpt(""), "");

  // Shows that parse errors use the same excerpt: this body of 301 bytes is not JSON and is quoted
  // with its last byte replaced by the ellipsis.
  auto result = read_generate_reply(200, ascii300 + "y");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.ends_with(". Body: " + ascii300 + "\u2026"));
}

TEST(OcrReply, ReadsOnlyTheFirstContent) {
  // Reasoning is ignored here and the content keeps its blanks, whereas the report reader would
  // have put a thinking block in front.
  EXPECT_EQ(read_ocr_reply(
                200, R"({"choices":[{"message":{"content":" Page 1 ","reasoning_content":"R"}}]})"),
            " Page 1 ");
  const ZelmarError empty =
      ZelmarError::of(ErrorKind::ParseError, "Empty OCR response from Zelmar Cloud");
  // Three ways to have no text: reasoning alone, which would be enough for a report, an empty list
  // of choices, and content holding only a tab.
  for (std::string body : {R"({"choices":[{"message":{"reasoning_content":"only this"}}]})",
                           R"({"choices":[]})", R"({"choices":[{"message":{"content":"\t"}}]})"})
    EXPECT_EQ(read_ocr_reply(200, body), std::unexpected(empty)) << body;

  // OCR failures carry a service name of their own, which sets them apart from report failures
  // with the same status.
  EXPECT_EQ(read_ocr_reply(400, R"({"error":{"message":"bad image"}})"),
            std::unexpected(ZelmarError::api("ZelmarCloud OCR", 400, "bad image")));
  EXPECT_EQ(
      read_ocr_reply(200, R"({"choices":{}})"),
      std::unexpected(ZelmarError::of(
          ErrorKind::ParseError,
          R"(Zelmar Cloud OCR response parse error: invalid type: map, expected a sequence. Body: {"choices":{}})")));
}

}  // namespace
}  // namespace zelmar::llm
