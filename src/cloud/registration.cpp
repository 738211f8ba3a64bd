/*
 * Brings the stored key into line with what the service accepts: it checks a stored key, registers
 * when that is needed, stores the reply and fetches the account with the new key.
 * ensure_registered puts this behind one lock, and the start-up function turns its outcome into an
 * event.
 */
#include "cloud/registration.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "cloud/account_api.hpp"
#include "cloud/credentials.hpp"
#include "json/writer.hpp"
#include "util/diagnostic.hpp"

namespace zelmar::cloud {

namespace {

// Any other failure must not count: after a timeout or a 503 the stored key may still be good, and
// registering would overwrite it.
bool key_unknown_to_service(const ZelmarError& error) {
  return error.kind == ErrorKind::ApiError && (error.status == 401 || error.status == 404);
}

Result<void> store_registration(platform::CredentialStore& store, const RegisterResponse& reply) {
  if (auto ok = store.write_credential(kKeyEntry, reply.litellm_key); !ok) return ok;
  if (auto ok = store.write_credential(kInstallIdEntry, reply.install_id); !ok) return ok;
  return store.write_credential(kProxyBaseEntry, reply.proxy_base_url);
}

Result<MeResponse> check_or_register(platform::CredentialStore& store) {
  auto client = cloud_client();
  if (!client) return std::unexpected(client.error());
  auto key = store.read_credential(kKeyEntry);
  if (!key) return std::unexpected(key.error());
  if (*key) {
    auto me = fetch_me(*client, **key);
    // Both a valid account and an unrelated error leave here, with the store untouched.
    if (me || !key_unknown_to_service(me.error())) return me;
  }
  auto registered = register_installation(*client);
  if (!registered) return std::unexpected(registered.error());
  if (auto stored = store_registration(store, *registered); !stored)
    return std::unexpected(stored.error());
  // Runs after storing, so if this request fails the next run finds the new key and checks it
  // first.
  return fetch_me(*client, registered->litellm_key);
}

}  // namespace

Result<MeResponse> ensure_registered(platform::CredentialStore& store) {
  // Whoever waits here finds the key the first run stored and only checks it.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  return check_or_register(store);
}

void first_launch_registration(AppHandle& app) {
  auto result = ensure_registered(app.credentials());
  if (result) {
    app.events().emit("cloud-ready", "null");
    return;
  }
  const std::string display = error_display(result.error());
  util::diagnostic_line(fmt::format("[cloud] first-launch registration failed: {}", display));
  app.events().emit("cloud-error", json::quote(display));
}

}  // namespace zelmar::cloud
