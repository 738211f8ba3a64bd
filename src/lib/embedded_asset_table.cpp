/*
 * Finds a built file by binary search over the sorted keys, and collects the hashes for one page's
 * policy.
 */
#include "lib/embedded_asset_table.hpp"

#include <algorithm>

namespace zelmar::assets {

const EmbeddedAsset* EmbeddedAssetTable::find_asset(std::string_view key) const {
  const auto it = std::ranges::lower_bound(assets_, key, {}, &EmbeddedAsset::key);
  // lower_bound gives the first key not below the wanted one, which may be a different key.
  return it != assets_.end() && it->key == key ? &*it : nullptr;
}

std::vector<CspHash> EmbeddedAssetTable::page_policy_hashes(std::string_view key) const {
  std::vector<CspHash> hashes(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes& page : page_hashes_) {
    if (page.key == key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

}  // namespace zelmar::assets
