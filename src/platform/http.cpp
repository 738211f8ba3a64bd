#include "platform/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zelmar::platform {

namespace {

// libcurl is loaded with the first request, not with the program: it and what it pulls in (TLS,
// LDAP, SSH, Kerberos and more, a fifth of the program's libraries) would otherwise be mapped and
// relocated before the window can start, while the first request is made only once it is up.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_header) easy_header = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_data_cb) mime_data_cb = nullptr;
  decltype(&::curl_mime_filename) mime_filename = nullptr;
  decltype(&::curl_mime_type) mime_type = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

// The library, loaded and initialised once; the error says why it cannot be used.
const std::expected<CurlLibrary, std::string>& curl_library() {
  static const std::expected<CurlLibrary, std::string> loaded =
      []() -> std::expected<CurlLibrary, std::string> {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(std::string(::dlerror()));
    CurlLibrary api;
    const bool complete =
        bind(library, "curl_global_init", api.global_init) &&
        bind(library, "curl_easy_init", api.easy_init) &&
        bind(library, "curl_easy_cleanup", api.easy_cleanup) &&
        bind(library, "curl_easy_setopt", api.easy_setopt) &&
        bind(library, "curl_easy_perform", api.easy_perform) &&
        bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
        bind(library, "curl_easy_header", api.easy_header) &&
        bind(library, "curl_free", api.free) && bind(library, "curl_mime_init", api.mime_init) &&
        bind(library, "curl_mime_addpart", api.mime_addpart) &&
        bind(library, "curl_mime_name", api.mime_name) &&
        bind(library, "curl_mime_data_cb", api.mime_data_cb) &&
        bind(library, "curl_mime_filename", api.mime_filename) &&
        bind(library, "curl_mime_type", api.mime_type) &&
        bind(library, "curl_mime_free", api.mime_free) &&
        bind(library, "curl_slist_append", api.slist_append) &&
        bind(library, "curl_slist_free_all", api.slist_free_all) &&
        bind(library, "curl_url", api.url) && bind(library, "curl_url_set", api.url_set) &&
        bind(library, "curl_url_get", api.url_get) &&
        bind(library, "curl_url_cleanup", api.url_cleanup);
    if (!complete) return std::unexpected(std::string(::dlerror()));
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("libcurl could not be initialised"));
    return api;
  }();
  return loaded;
}

struct CurlDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* c) const { curl->easy_cleanup(c); }
};
struct MimeDeleter {
  const CurlLibrary* curl;
  void operator()(curl_mime* m) const { curl->mime_free(m); }
};
struct SlistDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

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
  const auto& library = curl_library();
  if (!library)
    return std::unexpected(
        fmt::format("error sending request for url ({}): {}", request.url, library.error()));
  const CurlLibrary& curl = *library;
  std::unique_ptr<CURL, CurlDeleter> handle(curl.easy_init(), CurlDeleter{&curl});
  if (!handle) return std::unexpected("builder error");
  CURL* c = handle.get();

  // Refuse what is not a plain http(s) URL before anything goes out.
  {
    CURLU* u = curl.url();
    const bool ok = curl.url_set(u, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    bool http = ok && curl.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl.free(scheme);
    curl.url_cleanup(u);
    if (!http) return std::unexpected("builder error");
  }

  curl.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // The service never redirects; following one would send the key and the audio wherever a
  // reply points, to another host or from https to plain http. A redirect comes back as the
  // reply it is.
  curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

  for (const auto& [name, value] : request.headers)
    if (!is_header_text(name) || !is_header_text(value)) return std::unexpected("builder error");

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers)
    raw_headers = curl.slist_append(raw_headers, fmt::format("{}: {}", name, value).c_str());
  // No "Expect: 100-continue" round trip before large bodies.
  raw_headers = curl.slist_append(raw_headers, "Expect:");
  // curl labels every plain POST body as a form unless told otherwise; a body goes out with
  // the caller's content type or none.
  const bool has_content_type = std::ranges::any_of(request.headers, [](const auto& header) {
    return strcasecmp(header.first.c_str(), "Content-Type") == 0;
  });
  if (request.multipart.empty() && !has_content_type)
    raw_headers = curl.slist_append(raw_headers, "Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers, SlistDeleter{&curl});
  curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime(nullptr, MimeDeleter{&curl});
  std::vector<PartReader> readers;
  readers.reserve(request.multipart.size());
  if (!request.multipart.empty()) {
    mime.reset(curl.mime_init(c));
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl.mime_addpart(mime.get());
      curl.mime_name(p, part.name.c_str());
      readers.push_back(PartReader{&part.data});
      curl.mime_data_cb(p, static_cast<curl_off_t>(part.data.size()), read_part, seek_part, nullptr,
                        &readers.back());
      if (part.filename) curl.mime_filename(p, part.filename->c_str());
      if (part.content_type) curl.mime_type(p, part.content_type->c_str());
    }
    curl.easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.body) {
    curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl.easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "POST" && request.multipart.empty() && !request.body) {
    curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl.easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else if (request.method != "POST" && request.method != "GET") {
    curl.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  HttpResponse response;
  curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl.easy_setopt(c, CURLOPT_WRITEDATA, &response.body);

  const CURLcode rc = curl.easy_perform(c);
  long status = 0;
  curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  if (curl.easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;
  for (const std::string& name : request.reply_headers) {
    curl_header* header = nullptr;
    if (curl.easy_header(c, name.c_str(), 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header)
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
