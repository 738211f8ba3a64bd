#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelmar::platform {

struct HttpPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Raw body; the caller sets its Content-Type header.
  std::optional<std::string> body;
  // Non-empty: sent as multipart/form-data, parts in this order.
  std::vector<HttpPart> multipart;
  // One overall limit for connecting, sending and receiving.
  std::chrono::milliseconds timeout{30000};
  // When set, a body that breaks off after the status arrived (connection dropped, time-out,
  // bad encoding) is answered as a response with `body_error` instead of a send failure.
  bool report_body_errors = false;
  // Reply headers to hand back in HttpResponse::headers (names, any case).
  std::vector<std::string> reply_headers;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The reply's Content-Type header as received (it may name the body's charset); none when the
  // reply had none.
  std::optional<std::string> content_type;
  std::string body;
  // Only with HttpRequest::report_body_errors: why the body could not be read; `body` is then
  // empty.
  std::optional<std::string> body_error;
  // The reply headers among HttpRequest::reply_headers that the reply carried, with the name as
  // asked for and the value of its first occurrence.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Sends one request; a redirect is not followed but handed back as the reply it is. The error
// is the client's own text: "error sending request for url (…)" or "builder error" (also for a
// header name or value holding a line break or NUL, which could smuggle in further headers).
std::expected<HttpResponse, std::string> http_send(const HttpRequest& request);

}  // namespace zelmar::platform
