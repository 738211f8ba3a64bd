#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace zelmar::platform {

// Credentials in the Secret Service of the user's session (gnome-keyring, KWallet): one item
// per entry in the default collection, with the attributes `service` (the service name) and
// `username` (the entry name). Every call talks to the service anew and blocks until it answers;
// nothing is cached here.
//
// Failure texts: "keyring init failed: {}" for an unusable service or entry name,
// "keyring read failed for {entry}: {cause}", "keyring write failed for {entry}: {cause}",
// where the cause is "Couldn't access platform secure storage: {}" when no Secret Service can
// be reached or the collection stays locked, "Platform secure storage failure: {}" for any
// other refusal, and "Data is not UTF-8 encoded" for a stored value that is no UTF-8 text.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> read_credential(std::string_view entry) override;
  Result<void> write_credential(std::string_view entry, std::string_view value) override;

  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

}  // namespace zelmar::platform
