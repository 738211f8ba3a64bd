#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyring.hpp"

namespace zelmar::testing {

// Whether this process has a D-Bus session to find a Secret Service on (scripts/test.sh
// starts one with an unlocked gnome-keyring).
bool has_session_bus();
// A test of the keyring needs the session bus and Secret Service that scripts/with-services.sh
// starts; without them it fails and says so (a skip would pass unseen).
#define ZELMAR_REQUIRE_SECRET_SERVICE()                                                    \
  if (!::zelmar::testing::has_session_bus()) {                                             \
    FAIL() << "DBUS_SESSION_BUS_ADDRESS is unset: this test needs a D-Bus session with a " \
              "Secret Service; run it through scripts/with-services.sh";                   \
  }

// A service name of its own in the session's real Secret Service, so tests running at the same
// time never see each other's entries; everything stored under it is removed at the end.
class ScratchKeyring {
 public:
  struct Item {
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
  };

  ScratchKeyring();
  ~ScratchKeyring();
  ScratchKeyring(const ScratchKeyring&) = delete;
  ScratchKeyring& operator=(const ScratchKeyring&) = delete;

  const std::string& service() const { return store_.service(); }
  platform::SecretServiceStore& store() { return store_; }

  // Every item under the service, read straight from the Secret Service.
  std::vector<Item> items() const;
  // Stores raw bytes for an entry the way another program could.
  void put_raw(std::string_view entry, std::string_view bytes) const;

 private:
  platform::SecretServiceStore store_;
};

}  // namespace zelmar::testing
