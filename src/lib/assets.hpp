#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/content_security_policy.hpp"
#include "lib/embedded_asset_table.hpp"

namespace zelmar::assets {

// One answer of the page's own origin, ready to hand to the web view.
struct Asset {
  std::string key;  // the table entry that answered
  std::string content_type;
  std::string body;
};

// The entry that serves a request path: one trailing "/" and then one leading "/" are dropped,
// an empty path means "index.html"; then "/{path}", "/{path}.html", "/{path}/index.html" and
// last "/index.html" are tried. Null only when the table has no "/index.html".
const EmbeddedAsset* resolve(const EmbeddedAssetTable& table, std::string_view path);

// The standard content type of the key's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view key);

// The asset's bytes, decompressed afresh; none when the stream is damaged or of the wrong size.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The document with <meta http-equiv="Content-Security-Policy" content="{policy}"> first in its
// head (after a leading character-set declaration), so the policy covers every script the
// document names.
std::string inject_policy(std::string_view html, std::string_view policy);

// Answers a request path of the page's origin. Page documents (".html") carry the policy with
// the table's hashes for that page.
std::optional<Asset> serve(const EmbeddedAssetTable& table, const ContentSecurityPolicy& policy,
                           std::string_view path);

// serve() on the built-in table under the built-in policy.
std::optional<Asset> load(std::string_view path);

}  // namespace zelmar::assets
