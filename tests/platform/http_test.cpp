/*
 * Drives http_send over real loopback connections and checks both what the server received and
 * what the caller gets back. HttpSendTest runs a small server on a thread of its own, whose
 * handlers leave the last request or the part names in members that a test reads once http_send
 * has returned. The failures checked here come in two wordings: "builder error" for a request that
 * cannot be built, and "error sending request for url" when the exchange itself breaks. A status
 * such as 307 is a normal result, not a failure.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/cloud_standin.hpp"

namespace zelmar::platform {
namespace {

// A bare loopback server; the richer cloud stand-in builds on the same library.
class HttpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handlers run on the server's threads and write the members without a lock. That works
    // because a test sends one request at a time and reads only after the call returns; /slow,
    // which outlasts its call, touches no member.
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      last_ = req;
      res.status = 201;
      res.set_content(req.body, "text/plain");
    });
    server_.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
      last_ = req;
      res.set_content("ok", "text/plain");
    });
    // With a content reader the parts are seen as they arrive. The request stored by /form gives
    // access by name and so cannot show the order.
    server_.Post("/raw", [this](const httplib::Request&, httplib::Response& res,
                                const httplib::ContentReader& reader) {
      // Part names in arrival order.
      raw_.clear();
      reader(
          [this](const httplib::MultipartFormData& part) {
            raw_ += part.name + ";";
            return true;
          },
          [](const char*, size_t) { return true; });
      res.set_content("ok", "text/plain");
    });
    server_.Get("/marked", [](const httplib::Request&, httplib::Response& res) {
      // set_header adds a line instead of replacing one, so X-Mark goes out twice.
      res.set_header("X-Mark", "first");
      res.set_header("X-Mark", "second");
      res.set_header("X-Other", "o");
      res.set_content("ok", "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Must stay well above the 100 ms limit of the call in the timeout test, or the reply could
      // arrive in time.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("late", "text/plain");
    });
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      // Announces ten bytes, sends four, then drops the connection.
      res.set_content_provider(10, "text/plain",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Returning false makes httplib give up the response, so the
                                 // connection closes six bytes short of the announced length.
                                 if (offset == 0) sink.write("half", 4);
                                 return false;
                               });
    });
    // Binding before the thread starts means port_ is set before url() is used. The system picks a
    // free port, so test runs side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // SetUp then waits until the server reports that it is running. Otherwise a very short test
    // could call stop() before listening has begun and leave join() waiting.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // The order matters: the thread sits in listen_after_bind until stop() ends it, so joining first
  // would hang. Without the join, destroying a thread that is still joinable would end the
  // process.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  httplib::Server server_;
  // Copy of the last request to /echo or /form. An empty method means that neither was reached.
  httplib::Request last_;
  std::string raw_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpSendTest, PostsBodyWithHeadersAndReturnsStatusAndBody) {
  HttpRequest req{.method = "POST",
                  .url = url("/echo"),
                  .headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}},
                  .body = std::string("{\"a\":1}")};
  auto res = http_send(req);
  ASSERT_TRUE(res) << res.error();
  // A status other than 200 shows that the real one is handed back.
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"a\":1}");
  EXPECT_EQ(res->content_type, "text/plain");
  EXPECT_EQ(last_.get_header_value("Authorization"), "Bearer k");
  EXPECT_EQ(last_.get_header_value("Content-Type"), "application/json");
}

TEST_F(HttpSendTest, SendsMultipartPartsInOrderWithFileNameAndType) {
  // Three megabytes of a byte that is not text, so the comparison below covers both size and
  // binary content.
  std::string audio(3 * 1024 * 1024, '\x01');
  HttpRequest req{.method = "POST",
                  .url = url("/form"),
                  .multipart = {{"file", audio, "a.wav", "application/octet-stream"},
                                {"model", "transcribing", std::nullopt, std::nullopt}}};
  auto res = http_send(req);
  ASSERT_TRUE(res) << res.error();
  ASSERT_TRUE(last_.has_file("file"));
  auto file = last_.get_file_value("file");
  EXPECT_EQ(file.filename, "a.wav");
  EXPECT_EQ(file.content_type, "application/octet-stream");
  EXPECT_EQ(file.content, audio);
  EXPECT_EQ(last_.get_file_value("model").content, "transcribing");

  // Sends the same request object a second time, so the first call must have left its parts in
  // place.
  req.url = url("/raw");
  ASSERT_TRUE(http_send(req));
  EXPECT_EQ(raw_, "file;model;");
}

TEST_F(HttpSendTest, ReportsTransportFailuresInTheClientsWords) {
  auto slow = http_send({.url = url("/slow"), .timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "error sending request for url (" + url("/slow") + ")");

  // None of these is an absolute http address: empty, no scheme, another scheme, and a bare path.
  // They are turned down before there is an address to report, hence the wording without a URL.
  for (const char* bad : {"", "not a url", "ftp://127.0.0.1/x", "/api/me"}) {
    auto res = http_send({.url = bad});
    ASSERT_FALSE(res) << bad;
    EXPECT_EQ(res.error(), "builder error") << bad;
  }
}

TEST_F(HttpSendTest, HeaderWithAControlCharacterIsRefusedBeforeSending) {
  // A line break inside a value would end the header line and turn the rest into a header of its
  // own, here X-Other: 1; a break inside a name does the same. NUL, 0x01 and 0x7f are refused as
  // well. The length of 3 keeps the NUL and the x behind it in the string.
  const std::pair<std::string, std::string> bad[] = {{"Authorization", "Bearer k\r\nX-Other: 1"},
                                                     {"Authorization", "Bearer k\n"},
                                                     {"X-A\r\nX-B", "1"},
                                                     {"Authorization", std::string("k\0x", 3)},
                                                     {"Authorization", "Bearer k\x01"},
                                                     {"Authorization", "Bearer k\x7f"}};
  for (const auto& header : bad) {
    auto res = http_send({.method = "POST", .url = url("/echo"), .headers = {header}});
    ASSERT_FALSE(res) << header.first;
    EXPECT_EQ(res.error(), "builder error");
  }
  // Has to come before the request with the tab, which does reach /echo and fills last_.
  EXPECT_TRUE(last_.method.empty());
  // A tab is allowed in a header value.
  EXPECT_TRUE(http_send({.method = "POST", .url = url("/echo"), .headers = {{"X-A", "a\tb"}}}));
}

TEST_F(HttpSendTest, PostBodyCarriesOnlyTheCallersContentType) {
  ASSERT_TRUE(http_send({.method = "POST", .url = url("/echo")}));
  EXPECT_FALSE(last_.has_header("Content-Type"));
  // The body looks like form data, yet no form type may be added on the caller's behalf.
  ASSERT_TRUE(http_send({.method = "POST", .url = url("/echo"), .body = std::string("x=1")}));
  EXPECT_FALSE(last_.has_header("Content-Type"));
  EXPECT_EQ(last_.body, "x=1");
}

TEST_F(HttpSendTest, BodyThatBreaksOffIsReportedWithTheStatusWhenAsked) {
  // The status line came in before the break, so 500 is known. With report_body_errors the call
  // succeeds, body_error is set, and the four bytes that did arrive are dropped, not passed off as
  // the body.
  auto reported = http_send({.url = url("/cut"), .report_body_errors = true});
  ASSERT_TRUE(reported) << reported.error();
  EXPECT_EQ(reported->status, 500);
  EXPECT_EQ(reported->body, "");
  EXPECT_TRUE(reported->body_error.has_value());

  // Without the option the same break fails the whole call, and the status is lost to the caller.
  auto plain = http_send({.url = url("/cut")});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "error sending request for url (" + url("/cut") + ")");
}

TEST_F(HttpSendTest, HandsBackOnlyTheReplyHeadersAskedFor) {
  HttpRequest request{.url = url("/marked")};
  auto plain = http_send(request);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->headers.empty());

  // X-Missing is not in the reply and leaves no empty entry behind, and X-Other is left out
  // because it was not asked for.
  request.reply_headers = {"x-mark", "X-Missing"};
  auto marked = http_send(request);
  ASSERT_TRUE(marked) << marked.error();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Names match in any case and come back as asked for; a repeated header gives its first value.
  EXPECT_EQ(marked->headers, (Headers{{"x-mark", "first"}}));
}

TEST(HttpSend, HandsBackRedirectsInsteadOfFollowingThem) {
  // The upload must never travel on to wherever a reply points.
  testing::CloudStandin elsewhere, service;
  ASSERT_TRUE(elsewhere.start());
  ASSERT_TRUE(service.start());
  const std::string target = elsewhere.base_url() + "/v1/audio/transcriptions";
  // Status 307 tells a client to repeat the same method and body at the new address, so following
  // it would send the file to the other server.
  service.script(testing::CloudRoute::Transcriptions,
                 testing::StandinReply(307, "").with_location(target));
  const HttpRequest upload{.method = "POST",
                           .url = service.base_url() + "/v1/audio/transcriptions",
                           .multipart = {{"file", "audio", "a.wav", "audio/wav"}}};
  auto res = http_send(upload);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 307);
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_EQ(elsewhere.request_count(), 0u);

  // A redirect to the very same place is no different.
  service.script(testing::CloudRoute::Transcriptions,
                 testing::StandinReply(301, "").with_location(upload.url));
  res = http_send(upload);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 301);
  // The count runs on from the first upload: one request more makes two, and a followed redirect
  // would make at least three.
  EXPECT_EQ(service.request_count(), 2u);
}

TEST(HttpSend, RefusedConnectionIsASendingError) {
  // Port 1 on loopback has no listener.
  auto res = http_send({.url = "http://127.0.0.1:1/api/me"});
  // A refused connection gives the same wording as a timeout, so the text does not tell the two
  // apart.
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "error sending request for url (http://127.0.0.1:1/api/me)");
}

}  // namespace
}  // namespace zelmar::platform
