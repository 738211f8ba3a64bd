#include "platform/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace zelmar::platform {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl sends header lines verbatim: a control character (tab aside) could end the line early
// and smuggle in headers of its own, so such a header refuses the request.
bool is_header_text(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// Failures that can strike after the status line, while the body is still arriving.
bool is_body_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Streams a part's bytes from the request without copying them into curl.
struct PartReader {
  const std::string* data;
  std::size_t offset = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto* r = static_cast<PartReader*>(arg);
  const std::size_t n = std::min(size * count, r->data->size() - r->offset);
  std::memcpy(buffer, r->data->data() + r->offset, n);
  r->offset += n;
  return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* r = static_cast<PartReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->data->size())
    return CURL_SEEKFUNC_FAIL;
  r->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::expected<HttpResponse, std::string> http_send(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("builder error");
  CURL* c = curl.get();

  // Refuse what is not a plain http(s) URL before anything goes out.
  {
    CURLU* u = curl_url();
    const bool ok = curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    bool http = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_url_cleanup(u);
    if (!http) return std::unexpected("builder error");
  }

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // The service never redirects; following one would send the key and the audio wherever a
  // reply points, to another host or from https to plain http. A redirect comes back as the
  // reply it is.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

  for (const auto& [name, value] : request.headers)
    if (!is_header_text(name) || !is_header_text(value)) return std::unexpected("builder error");

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers)
    raw_headers = curl_slist_append(raw_headers, fmt::format("{}: {}", name, value).c_str());
  // No "Expect: 100-continue" round trip before large bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  // curl labels every plain POST body as a form unless told otherwise; a body goes out with
  // the caller's content type or none.
  const bool has_content_type = std::ranges::any_of(request.headers, [](const auto& header) {
    return strcasecmp(header.first.c_str(), "Content-Type") == 0;
  });
  if (request.multipart.empty() && !has_content_type)
    raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::vector<PartReader> readers;
  readers.reserve(request.multipart.size());
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      readers.push_back(PartReader{&part.data});
      curl_mime_data_cb(p, static_cast<curl_off_t>(part.data.size()), read_part, seek_part, nullptr,
                        &readers.back());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "POST" && request.multipart.empty() && !request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else if (request.method != "POST" && request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  HttpResponse response;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;
  for (const std::string& name : request.reply_headers) {
    curl_header* header = nullptr;
    if (curl_easy_header(c, name.c_str(), 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header)
      response.headers.emplace_back(name, header->value);
  }
  if (request.report_body_errors && status != 0 && is_body_failure(rc)) {
    response.status = static_cast<std::uint16_t>(status);
    response.body.clear();
    response.body_error = "error decoding response body";
    return response;
  }
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
    return std::unexpected("builder error");
  if (rc != CURLE_OK)
    return std::unexpected(fmt::format("error sending request for url ({})", request.url));
  response.status = static_cast<std::uint16_t>(status);
  return response;
}

}  // namespace zelmar::platform
