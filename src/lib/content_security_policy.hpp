#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar {

enum class CspHashKind { Script, Style };

// A hash source that a page document carries into its policy: script hashes join the script
// sources, style hashes the style sources.
struct CspHash {
  CspHashKind kind;
  std::string_view source;  // 'sha256-…', quotes included
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// The page's content-security policy, kept as directives so the window can add sources of its
// own before it is written out.
struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;

  // "name source source; name source…", with the hashes appended to their directives.
  std::string render(std::span<const CspHash> hashes = {}) const;

  // Appends a source to the named directive, which is added last when the policy lacks it.
  void add_source(std::string_view directive, std::string source);
};

// The six directives the page runs under: own origin everywhere, no inline script or eval,
// inline styles allowed, connections to the two cloud hosts over https, data: images.
ContentSecurityPolicy builtin_content_security_policy();

}  // namespace zelmar
