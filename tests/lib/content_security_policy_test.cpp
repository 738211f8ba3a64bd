/*
 * Pins the exact text of the built-in content security policy and the two ways of widening it:
 * hashes handed to a single render call, and sources added to the policy object itself. Each test
 * takes a policy of its own, so an added source does not reach another test. Whole strings are
 * compared, which makes the order of directives, and of sources inside a directive, part of what
 * is checked.
 */
#include "lib/content_security_policy.hpp"

#include <gtest/gtest.h>

#include "lib/cloud_bases.hpp"

namespace zelmar {
namespace {

constexpr std::string_view kBuiltinPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' https://api.zelmar-cloud.invalid https://proxy.zelmar-cloud.invalid; "
    "img-src 'self' data:; font-src 'self'";

TEST(ContentSecurityPolicyTest, BuiltinHasSixDirectivesInOrder) {
  EXPECT_EQ(builtin_content_security_policy().render(), kBuiltinPolicy);
}

TEST(ContentSecurityPolicyTest, ConnectionsGoToTheBuiltInCloudHosts) {
  const ContentSecurityPolicy policy = builtin_content_security_policy();
  const CspDirective& connect = policy.directives.at(3);
  // Position 3 depends on the directive order, so the name is asserted first: a moved directive
  // stops the test here instead of failing on unrelated sources.
  ASSERT_EQ(connect.name, "connect-src");
  EXPECT_EQ(connect.sources,
            (std::vector<std::string>{"'self'", std::string(cloud::DEFAULT_CLOUD_API_BASE),
                                      std::string(cloud::DEFAULT_PROXY_BASE_URL)}));
}

TEST(ContentSecurityPolicyTest, HashesJoinTheirOwnDirective) {
  const CspHash hashes[] = {{CspHashKind::Script, "'sha256-script'"},
                            {CspHashKind::Style, "'sha256-style'"}};
  EXPECT_EQ(builtin_content_security_policy().render(hashes),
            "default-src 'self'; script-src 'self' 'sha256-script'; "
            "style-src 'self' 'unsafe-inline' 'sha256-style'; "
            "connect-src 'self' https://api.zelmar-cloud.invalid "
            "https://proxy.zelmar-cloud.invalid; img-src 'self' data:; font-src 'self'");
}

TEST(ContentSecurityPolicyTest, AddSourceExtendsADirectiveOrAppendsIt) {
  ContentSecurityPolicy policy = builtin_content_security_policy();
  policy.add_source("script-src", "qrc:");
  // No built-in directive has this name, so it is appended as a seventh one holding blob: alone,
  // without 'self'.
  policy.add_source("worker-src", "blob:");
  EXPECT_EQ(policy.render(),
            "default-src 'self'; script-src 'self' qrc:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://api.zelmar-cloud.invalid "
            "https://proxy.zelmar-cloud.invalid; img-src 'self' data:; font-src 'self'; "
            "worker-src blob:");
}

}  // namespace
}  // namespace zelmar
