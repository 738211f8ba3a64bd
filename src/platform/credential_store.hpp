#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zelmar::platform {

// The user's store of small secrets, kept across runs. Entries are texts named within one
// service. A missing entry is an answer, not a failure; every failure is a ConfigError whose
// text names the step and the entry but never the value.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's value, or none when no such entry exists.
  virtual Result<std::optional<std::string>> read_credential(std::string_view entry) = 0;
  // Creates the entry or replaces its value.
  virtual Result<void> write_credential(std::string_view entry, std::string_view value) = 0;
};

}  // namespace zelmar::platform
