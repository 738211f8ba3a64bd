/*
 * Compares the lower-cased provider id with the one known id, and only then looks at the endpoint,
 * which it returns unchanged.
 */
#include "modules/cloud_provider_check.hpp"

#include "text/unicode_case.hpp"

namespace zelmar::modules {

namespace {

constexpr std::string_view kCloudProvider = "zelmar-cloud";
constexpr std::string_view kMissingEndpoint =
    "Zelmar Cloud requires an endpoint URL. Set it in Settings \u2192 API Keys.";

}  // namespace

Result<std::string> check_cloud_provider(std::string_view provider,
                                         const std::optional<std::string>& endpoint) {
  std::string id = text::to_lower(provider);
  // An id of "Other" fails here as "other", even when the endpoint is missing too.
  if (id != kCloudProvider) return fail(ErrorKind::UnknownProvider, std::move(id));
  if (!endpoint || endpoint->empty())
    return fail(ErrorKind::ConfigError, std::string(kMissingEndpoint));
  return *endpoint;
}

}  // namespace zelmar::modules
