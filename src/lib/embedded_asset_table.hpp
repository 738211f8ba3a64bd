#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "lib/content_security_policy.hpp"

namespace zelmar::assets {

// One file of the built page, brotli-compressed at build time.
struct EmbeddedAsset {
  std::string_view key;         // path below the page directory, beginning with "/"
  std::string_view compressed;  // one brotli stream
  std::size_t size;             // bytes after decompression
};

// Hash sources of one page document's own inline scripts and styles.
struct PageHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// The page's files as compiled into the executable. The built-in table is generated from
// dist/ by the build; tests may build their own.
class EmbeddedAssetTable {
 public:
  // `assets` must be sorted by key.
  constexpr EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                               std::span<const CspHash> global_hashes,
                               std::span<const PageHashes> page_hashes)
      : assets_(assets), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  static const EmbeddedAssetTable& builtin();

  std::span<const EmbeddedAsset> assets() const { return assets_; }
  // Added to the policy of every page: one hash per script asset.
  std::span<const CspHash> global_hashes() const { return global_hashes_; }

  // The asset with exactly this key, or null.
  const EmbeddedAsset* find_asset(std::string_view key) const;

  // The global hashes followed by the page's own (the global ones alone when it has none).
  std::vector<CspHash> page_policy_hashes(std::string_view key) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const CspHash> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

}  // namespace zelmar::assets
