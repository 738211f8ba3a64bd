/*
 * Holds the page's policy as a list of directives and writes it out as header text. Sources can be
 * added until render is called, which leaves the list unchanged, so one policy can serve pages
 * with different hashes.
 */
#include "lib/content_security_policy.hpp"

#include "lib/cloud_bases.hpp"

namespace zelmar {
namespace {

std::string_view directive_for(CspHashKind kind) {
  return kind == CspHashKind::Script ? "script-src" : "style-src";
}

}  // namespace

std::string ContentSecurityPolicy::render(std::span<const CspHash> hashes) const {
  std::string out;
  for (const CspDirective& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
    // A script hash lands after the script-src sources, as in "script-src 'self' 'sha256-…'".
    // Hashes whose directive is not in the list are left out.
    for (const CspHash& hash : hashes) {
      if (directive_for(hash.kind) != directive.name) continue;
      out += ' ';
      out += hash.source;
    }
  }
  return out;
}

void ContentSecurityPolicy::add_source(std::string_view directive, std::string source) {
  for (CspDirective& existing : directives) {
    if (existing.name == directive) {
      existing.sources.push_back(std::move(source));
      return;
    }
  }
  // In a browser a new fetch directive replaces default-src for its kind, so 'self' must be added
  // to it separately if still wanted.
  directives.push_back({std::string(directive), {std::move(source)}});
}

ContentSecurityPolicy builtin_content_security_policy() {
  return {{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src",
       {"'self'", std::string(cloud::DEFAULT_CLOUD_API_BASE),
        std::string(cloud::DEFAULT_PROXY_BASE_URL)}},
      {"img-src", {"'self'", "data:"}},
      {"font-src", {"'self'"}},
  }};
}

}  // namespace zelmar
