#include "modules/transcription/zelmar_cloud.hpp"

#include <gtest/gtest.h>

#include "support/charset_replies.hpp"
#include "support/cloud_standin.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::transcription {
namespace {

using namespace std::chrono_literals;
using testing::CloudRoute;
using testing::StandinReply;

TEST(TranscriptionUrl, NormalisesTheEndpointBeforeAppendingThePath) {
  const std::string b = "http://127.0.0.1:9/proxy";
  // Trailing slashes go first, then one trailing /v1, so /proxy/v1/// and /proxy give the same URL
  // while /proxy/v1/v1 loses just one of its two. The match is case-sensitive and nothing is
  // trimmed: /V1 and a /v1 followed by a space both get a further /v1. An empty endpoint gives a
  // bare path here, not an error; transcribe is what refuses it.
  const std::pair<std::string, std::string> cases[] = {
      {b, b + "/v1/audio/transcriptions"},
      {b + "/", b + "/v1/audio/transcriptions"},
      {b + "///", b + "/v1/audio/transcriptions"},
      {b + "/v1", b + "/v1/audio/transcriptions"},
      {b + "/v1///", b + "/v1/audio/transcriptions"},
      {b + "/v1/v1", b + "/v1/v1/audio/transcriptions"},
      {b + "/V1", b + "/V1/v1/audio/transcriptions"},
      {b + "/v1 ", b + "/v1 /v1/audio/transcriptions"},
      {"", "/v1/audio/transcriptions"},
  };
  for (const auto& [endpoint, url] : cases) EXPECT_EQ(transcription_url(endpoint), url) << endpoint;
}

// One reply body with its exact outcome, either a result or an error. The name is there to
// identify the row when a comparison fails.
struct ParseCase {
  const char* name;
  const char* body;
  Result<TranscriptionResult> result;
};

// Words are used when segments is absent, empty or no array. Neighbouring words with the same
// speaker_id form one run, which starts with its first word and ends with its last: b (1 to 2) and
// c (2 to 1.5) give 1 to 1.5. Blank words are skipped, so one ending at 1.4 leaves the run of Yes
// ending at 1.2. If no word has a speaker_id there are no segments at all; a speaker key on a word
// does not count.
TEST(ParseTranscriptionResponse, ReadsSegmentsOrSpeakerRunsOfWords) {
  using S = Segment;
  // Valid JSON without a string under text gets this one error, whether the key is absent, holds a
  // number, or the top level is an array. Malformed JSON is a different kind, ParseError, checked
  // after the table.
  const auto no_text =
      fail(ErrorKind::TranscriptionError, "Transcription response did not contain 'text' field.");
  // In segments, a time that is missing or not a JSON number reads as 0, so an end of "2" becomes
  // 0.0. Segment text is trimmed, but the overall text and the speaker names keep their blanks. A
  // speaker_id that is a string decides even when blank, and then means no speaker; speaker is
  // read where speaker_id is a number. An entry that is no object, such as "junk", still yields an
  // empty segment, so positions are kept.
  const ParseCase cases[] = {
      {"object without text", R"({"segments":[]})", no_text},
      {"numeric text", R"({"text":5})", no_text},
      {"array", R"(["text"])", no_text},
      {"only an empty text", R"({"text":""})", TranscriptionResult{"", {}}},
      {"text kept untrimmed, segments read in order",
       R"({"text":" a b ","segments":[{"start":0,"end":1.25,"text":" a "},
          {"start":1.25,"end":2,"text":"b","speaker_id":" S1 "}]})",
       TranscriptionResult{" a b ", {S{0, 1.25, std::nullopt, "a"}, S{1.25, 2, " S1 ", "b"}}}},
      {"quoted number, blank speaker_id hides speaker",
       R"({"text":"t","segments":[{"start":1,"end":"2","speaker_id":"  ","speaker":"B",
          "text":"  hi  "}]})",
       TranscriptionResult{"t", {S{1.0, 0.0, std::nullopt, "hi"}}}},
      {"speaker read when speaker_id is no string",
       R"({"text":"t","segments":[{"speaker_id":7,"speaker":"B","text":"x"},"junk"]})",
       TranscriptionResult{"t", {S{0, 0, "B", "x"}, S{0, 0, std::nullopt, ""}}}},
      {"words of one speaker join, a blank word is skipped",
       R"({"text":"t","segments":[],"words":[
          {"word":" Hi ","start":0,"end":0.4,"speaker_id":"A"},
          {"word":"there","start":0.5,"end":0.9,"speaker_id":"A"},
          {"word":"Yes","start":1.0,"end":1.2,"speaker_id":"B"},
          {"word":"  ","start":1.3,"end":1.4,"speaker_id":"B"}]})",
       TranscriptionResult{"t", {S{0, 0.9, "A", "Hi there"}, S{1.0, 1.2, "B", "Yes"}}}},
      {"words without any speaker give no segments",
       R"({"text":"t","words":[{"word":"a","start":0,"end":1},{"word":"b","speaker":"X"}]})",
       TranscriptionResult{"t", {}}},
      {"a first run without speaker is kept; end may shrink",
       R"({"text":"t","words":[{"word":"a","start":0,"end":1},
          {"word":"b","start":1,"end":2,"speaker_id":"A"},
          {"word":"c","start":2,"end":1.5,"speaker_id":"A"}]})",
       TranscriptionResult{"t", {S{0, 1, std::nullopt, "a"}, S{1, 1.5, "A", "b c"}}}},
      {"segments win over words",
       R"({"text":"t","segments":[{"text":"s"}],"words":[{"word":"w","speaker_id":"A"}]})",
       TranscriptionResult{"t", {S{0, 0, std::nullopt, "s"}}}},
      {"segments that are no array fall back to words",
       R"({"text":"t","segments":{},"words":[{"word":"w","speaker_id":"A","start":3}]})",
       TranscriptionResult{"t", {S{3, 0, "A", "w"}}}},
      {"a repeated key counts with its last value",
       R"({"text":"a","segments":[{"text":"x","start":1,"start":2}],"text":"b"})",
       TranscriptionResult{"b", {S{2, 0, std::nullopt, "x"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_transcription_response(c.body), c.result) << c.name;

  // The last body holds a complete object followed by more text. It must fail too, so the parser
  // may not stop at the closing brace.
  for (const char* bad : {"", "not json", R"({"text":"a"} trailing)"}) {
    auto result = parse_transcription_response(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().kind, ErrorKind::ParseError) << bad;
    EXPECT_TRUE(result.error().message.starts_with("Failed to parse JSON: ")) << bad;
  }
}

// gtest builds a new fixture object for each test, so scripted replies, recorded requests and the
// temporary directory do not carry over from one test to the next.
class ZelmarCloudTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a server that
  // did not start.
  void SetUp() override {
    ASSERT_TRUE(standin.start());
    audio = (dir / "talk_chunk_2.ogg").string();
    testing::write_file(audio, audio_bytes);
  }

  // Already ends in /v1, so a request that arrives at the path in url() also shows that the client
  // does not double that part.
  std::string endpoint() const { return standin.base_url() + "/proxy/v1"; }
  std::string url() const { return standin.base_url() + "/proxy/v1/audio/transcriptions"; }

  // Language is the one setting left open here; tests that need another key, endpoint or timeout
  // build their own transcriber.
  ZelmarCloudTranscriber transcriber(std::optional<std::string> language = std::nullopt) const {
    return ZelmarCloudTranscriber("key-1", "transcribing_diarization", endpoint(),
                                  std::move(language));
  }

  testing::TempDir dir;
  testing::CloudStandin standin;
  std::string audio;
  // The explicit length of 8 keeps the bytes behind the NUL, which the constructor for plain C
  // strings would cut off. With the 70000 letters the file has 70008 bytes, and the NUL, the line
  // break and 0xff show whether it is sent byte for byte.
  const std::string audio_bytes = std::string("OggS\0\r\n\xff", 8) + std::string(70000, 'a');
};

TEST_F(ZelmarCloudTest, UploadsTheFileWithModelFormatAndLanguage) {
  // A null second value means that no language part may be sent. A blank language counts as none,
  // while " nl" goes out with its leading space.
  const std::pair<std::optional<std::string>, const char*> languages[] = {
      {" nl", " nl"}, {std::nullopt, nullptr}, {"  ", nullptr}};
  for (const auto& [language, sent] : languages) {
    // Drops what the previous round recorded, so that at(0) below is the request of this round.
    standin.reset();
    auto result = transcriber(language).transcribe(audio);
    ASSERT_TRUE(result) << error_display(result.error());
    EXPECT_EQ(result->text, "Stand-in transcript.");
    ASSERT_EQ(result->segments.size(), 1u);

    const auto req = standin.requests(CloudRoute::Transcriptions).at(0);
    EXPECT_EQ(req.path, "/proxy/v1/audio/transcriptions");
    EXPECT_EQ(req.header("Authorization"), "Bearer key-1");
    std::vector<std::string> names;
    // Comparing the full list of names pins the order of the parts and shows that no others are
    // sent. The checks on parts[0] below depend on file coming first.
    for (const auto& p : req.parts) names.push_back(p.name);
    std::vector<std::string> expected = {"file", "model", "response_format"};
    if (sent) expected.push_back("language");
    EXPECT_EQ(names, expected);
    // Just the last component of the path is sent, and the content type stays generic although the
    // name ends in .ogg.
    EXPECT_EQ(req.parts[0].filename, "talk_chunk_2.ogg");
    EXPECT_EQ(req.parts[0].content_type, "application/octet-stream");
    EXPECT_EQ(req.parts[0].data, audio_bytes);
    EXPECT_EQ(req.part("model")->data, "transcribing_diarization");
    EXPECT_EQ(req.part("response_format")->data, "verbose_json");
    if (sent) {
      EXPECT_EQ(req.part("language")->data, sent);
    }
  }
}

TEST_F(ZelmarCloudTest, FailureRepliesBecomeApiErrorsWithThePickedMessage) {
  // A string in error.message or in detail becomes the message; a body with neither is passed on
  // whole. So a numeric error.message gives way to the detail "d", while {"error":"boom"} and a
  // top-level message come through as raw JSON. An empty body leaves the message empty. Status 300
  // is in the table because it counts as a failure as well.
  const struct {
    int status;
    const char* body;
    std::string message;
  } cases[] = {
      {402, R"({"error":{"message":"Out of credit","code":7}})", "Out of credit"},
      {404, R"({"detail":"No such model"})", "No such model"},
      {500, R"({"error":"boom"})", R"({"error":"boom"})"},
      {400, R"({"error":{"message":5},"detail":"d"})", "d"},
      {400, R"({"message":"top"})", R"({"message":"top"})"},
      {503, "upstream down", "upstream down"},
      {502, "", ""},
      {300, R"({"detail":"moved"})", "moved"},
  };
  for (const auto& c : cases) {
    standin.script(CloudRoute::Transcriptions, {c.status, c.body});
    auto result = transcriber().transcribe(audio);
    ASSERT_FALSE(result) << c.body;
    // The error names the address the request went to, with the path appended, and not the
    // endpoint as configured.
    EXPECT_EQ(result.error(), ZelmarError::api("Zelmar Cloud", static_cast<std::uint16_t>(c.status),
                                               c.message + " (POST " + url() + ")"))
        << c.body;
  }
}

TEST_F(ZelmarCloudTest, RefusesBeforeSendingWhenKeyEndpointOrFileIsMissing) {
  const std::string missing = (dir / "missing.wav").string();
  // The first case has two faults and so fixes an order: the key is checked before the file. A
  // blank endpoint, made of a space and a tab here, is reported as MissingApiKey too. A directory
  // exists and so passes the check for a missing file, but fails on reading with error 21, which
  // is EISDIR on Linux.
  struct {
    const char* name;
    ZelmarCloudTranscriber transcriber;
    std::string path;
    ZelmarError error;
  } cases[] = {
      {"blank key, missing file",
       {"  ", "m", endpoint(), std::nullopt},
       missing,
       ZelmarError::of(ErrorKind::MissingApiKey, "Zelmar Cloud")},
      {"blank endpoint",
       {"k", "m", " \t", std::nullopt},
       audio,
       ZelmarError::of(ErrorKind::MissingApiKey, "Zelmar Cloud")},
      {"missing file",
       {"k", "m", endpoint(), std::nullopt},
       missing,
       ZelmarError::of(ErrorKind::FileNotFound, "Audio file not found at: " + missing)},
      {"a directory",
       {"k", "m", endpoint(), std::nullopt},
       dir.path().string(),
       ZelmarError::of(ErrorKind::FileReadError,
                       "Failed to read file: Is a directory (os error 21)")},
  };
  for (auto& c : cases) {
    auto result = c.transcriber.transcribe(c.path);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // One check after the loop covers all four cases, since the server keeps every request of this
  // test.
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ZelmarCloudTest, TransportFailuresAreNetworkErrors) {
  // An endpoint ending in a blank is not normalised and makes no valid URL.
  ZelmarCloudTranscriber blank_end("k", "m", endpoint() + " ", std::nullopt);
  auto result = blank_end.transcribe(audio);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::NetworkError);
  EXPECT_TRUE(standin.requests().empty());

  // The reply breaks off in the middle of its body.
  standin.script(CloudRoute::Transcriptions,
                 StandinReply(200, std::string(4000, ' ') + "{}").with_cut_body_after(100));
  // The full body would be 4002 bytes, 4000 blanks and {}, and stops after 100. A status of 200 is
  // therefore not enough for success, and the message differs from the one for a failed send.
  result = transcriber().transcribe(audio);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZelmarError::of(ErrorKind::NetworkError,
                                            "Failed to read response body: error decoding "
                                            "response body"));

  // The address is taken while the server runs, so after stop() it names a port where nothing
  // listens any more.
  const std::string closed = standin.base_url();
  standin.stop();
  result = ZelmarCloudTranscriber("k", "m", closed, std::nullopt).transcribe(audio);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::NetworkError);
}

TEST_F(ZelmarCloudTest, AnUploadThatOutlastsItsTimeoutFails) {
  // The reply is held back for ten minutes while the client allows 300 ms, so the client's own
  // limit is what ends the call.
  standin.script(CloudRoute::Transcriptions, {200, R"({"text":"late"})", 10min});
  ZelmarCloudTranscriber impatient("k", "m", endpoint(), std::nullopt, 300ms);
  auto result = impatient.transcribe(audio);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::NetworkError);
  EXPECT_EQ(result.error().message, "error sending request for url (" + url() + ")");
  // The request did arrive, and once only: a timeout must not lead to a second upload.
  EXPECT_EQ(standin.requests().size(), 1u);
}

class TranscriptionReplyCharset : public ZelmarCloudTest,
                                  public ::testing::WithParamInterface<testing::CharsetReply> {};

// The same JSON goes out once in each charset of the list and must come back as the same strings,
// in the overall text, the segment text and the speaker.
TEST_P(TranscriptionReplyCharset, IsReadInTheCharsetThatTheReplyNames) {
  const testing::CharsetReply& c = GetParam();
  const std::string json =
      R"({"text":"Café résumé","segments":[{"start":0,"end":1,"text":"é","speaker_id":"Zoé"}]})";
  standin.script(CloudRoute::Transcriptions, StandinReply(200, c.encode(json), {}, c.content_type));
  auto result = transcriber().transcribe(audio);
  ASSERT_TRUE(result) << error_display(result.error());
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(*result, (TranscriptionResult{"Café résumé", {Segment{0, 1, "Zoé", "é"}}}));
}

// The case name becomes part of the test name, so names in the list must be unique and free of
// blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Charsets, TranscriptionReplyCharset,
                         ::testing::ValuesIn(testing::charset_replies()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelmar::transcription
