#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zelmar::modules {

// The check that transcription and report requests share before anything is sent. The cloud
// service is the only provider; its id is compared after Unicode lower-casing, so any letter
// case passes but surrounding blanks do not. Fails with UnknownProvider (the lower-cased id),
// then with ConfigError when the endpoint is missing or empty; yields the endpoint.
Result<std::string> check_cloud_provider(std::string_view provider,
                                         const std::optional<std::string>& endpoint);

}  // namespace zelmar::modules
