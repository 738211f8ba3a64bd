/*
 * Turns a request path into a finished answer from the embedded table. serve runs the steps in
 * order: resolve picks an entry, decompress unpacks it, content_type_for names its type, and for
 * .html entries inject_policy writes the rendered policy into the markup. load is the same path
 * with the built-in table and a policy kept between calls. Bodies are not cached, so each request
 * unpacks its entry again.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace zelmar::assets {
namespace {

bool equal_ci(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b,
                            [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && equal_ci(text.substr(text.size() - suffix.size()), suffix);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ci(text.substr(0, prefix.size()), prefix);
}

// Just past the opening tag of the head element, or npos.
std::size_t after_head_open_tag(std::string_view html) {
  // Tries each "<" in turn, since the first tag is usually a doctype or html tag. An opening tag
  // that is never closed gives npos, just like a missing head.
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!starts_with_ci(html.substr(at), "<head")) continue;
    const std::size_t next = at + 5;
    if (next < html.size() && html[next] != '>' && html[next] != '/' &&
        !std::isspace(static_cast<unsigned char>(html[next]))) {
      continue;  // <header> and the like
    }
    const std::size_t close = html.find('>', next);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

// Where the policy goes: first in the head, but after a leading character-set declaration, which
// must stay within the document's first bytes.
std::size_t policy_insertion_point(std::string_view html) {
  // For a head that starts with <meta charset="utf-8"> followed by a script, the result is the
  // position between the two, so the policy still precedes the script. If the meta tag is never
  // closed, the position right after the head tag is used.
  const std::size_t head = after_head_open_tag(html);
  if (head == std::string_view::npos) return head;
  const std::size_t next = html.find_first_not_of(" \t\r\n\f", head);
  if (next == std::string_view::npos || !starts_with_ci(html.substr(next), "<meta charset")) {
    return head;
  }
  const std::size_t close = html.find('>', next);
  return close == std::string_view::npos ? head : close + 1;
}

// Escapes for a double-quoted attribute, so the single quotes in sources such as 'self' pass
// through unchanged.
std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

const EmbeddedAsset* resolve(const EmbeddedAssetTable& table, std::string_view path) {
  // The trailing slash goes first, so "/" becomes empty and means the index page. "/settings/"
  // becomes "settings", which tries /settings, /settings.html and /settings/index.html in that
  // order.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  const std::string base = "/" + std::string(path);
  for (const std::string& key : {base, base + ".html", base + "/index.html"}) {
    if (const EmbeddedAsset* asset = table.find_asset(key)) return asset;
  }
  return table.find_asset("/index.html");
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The dot is part of each extension and the match is at the end of the key, so "a.woff2" does
  // not match ".woff" and the order of the rows does not matter.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with_ci(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room available and comes back as the bytes written. A stream longer than the
  // recorded size fails in the decoder; a shorter one is caught by the comparison below.
  std::size_t decoded = out.size();
  // The decoder wants somewhere to write even for an empty file.
  char empty_target = 0;
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(out.empty() ? &empty_target : out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

std::string inject_policy(std::string_view html, std::string_view policy) {
  const std::string meta =
      R"(<meta http-equiv="Content-Security-Policy" content=")" + escape_attribute(policy) + "\">";
  const std::size_t at = policy_insertion_point(html);
  // A document without a usable head tag gets a small head of its own in front of the text.
  if (at == std::string_view::npos) return "<head>" + meta + "</head>" + std::string(html);
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, at)).append(meta).append(html.substr(at));
  return out;
}

std::optional<Asset> serve(const EmbeddedAssetTable& table, const ContentSecurityPolicy& policy,
                           std::string_view path) {
  const EmbeddedAsset* entry = resolve(table, path);
  if (entry == nullptr) return std::nullopt;
  std::optional<std::string> body = decompress(*entry);
  if (!body) return std::nullopt;
  // Key and type come from the entry, not the request: an unknown "/missing.js" that falls back to
  // the index page is reported as /index.html with type text/html.
  Asset asset{std::string(entry->key), std::string(content_type_for(entry->key)), std::move(*body)};
  if (ends_with_ci(entry->key, ".html")) {
    const std::vector<CspHash> hashes = table.page_policy_hashes(entry->key);
    asset.body = inject_policy(asset.body, policy.render(hashes));
  }
  return asset;
}

std::optional<Asset> load(std::string_view path) {
  // Built on the first call and shared by later ones; C++ makes this initialization happen once
  // even when threads race.
  static const ContentSecurityPolicy policy = builtin_content_security_policy();
  return serve(EmbeddedAssetTable::builtin(), policy, path);
}

}  // namespace zelmar::assets
