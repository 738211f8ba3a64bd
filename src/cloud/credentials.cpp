#include "cloud/credentials.hpp"

#include "platform/keyring.hpp"

namespace zelmar::cloud {

platform::CredentialStore& system_credential_store() {
  // Holds only the service name; every call still goes to the Secret Service anew.
  static platform::SecretServiceStore store{std::string(kCredentialService)};
  return store;
}

}  // namespace zelmar::cloud
