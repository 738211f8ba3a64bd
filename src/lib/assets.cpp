#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace zelmar::assets {
namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix,
                            [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Just past the opening tag of the head element, or npos.
std::size_t after_head_open_tag(std::string_view html) {
  for (std::size_t at = 0; at + 5 <= html.size(); ++at) {
    if (html[at] != '<') continue;
    const std::string_view tag = html.substr(at + 1, 4);
    if (!std::ranges::equal(tag, std::string_view("head"),
                            [](char a, char b) { return std::tolower(a) == b; })) {
      continue;
    }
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
  for (const auto& [extension, type] : kTypes) {
    if (ends_with_ci(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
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
  const std::size_t at = after_head_open_tag(html);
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
  Asset asset{std::string(entry->key), std::string(content_type_for(entry->key)), std::move(*body)};
  if (ends_with_ci(entry->key, ".html")) {
    const std::vector<CspHash> hashes = table.page_policy_hashes(entry->key);
    asset.body = inject_policy(asset.body, policy.render(hashes));
  }
  return asset;
}

std::optional<Asset> load(std::string_view path) {
  static const ContentSecurityPolicy policy = builtin_content_security_policy();
  return serve(EmbeddedAssetTable::builtin(), policy, path);
}

}  // namespace zelmar::assets
