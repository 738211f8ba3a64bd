/*
 * Answers the page's account commands by turning the stored credentials into API calls and the
 * replies into JSON text. Each handler registered at the end passes the context's credential store
 * to one function above it. Status, top-up and portal share one path that reads the key, makes a
 * client, calls the API and writes the record back, while the credential and install id commands
 * answer from the store alone. A failure travels up unchanged as the error half of a Result.
 */
#include "cloud/account_commands.hpp"

#include "cloud/account_api.hpp"
#include "lib/cloud_bases.hpp"
#include "cloud/credentials.hpp"
#include "cloud/registration.hpp"

namespace zelmar::cloud {

namespace {

// The stored key; ConfigError "not_registered" while registration has stored none yet.
Result<std::string> require_key(platform::CredentialStore& store) {
  auto key = store.read_credential(kKeyEntry);
  if (!key) return std::unexpected(key.error());
  // The outer Result tells a failed read, the inner optional an absent entry; only the absent
  // entry becomes "not_registered".
  if (!*key) return fail(ErrorKind::ConfigError, "not_registered");
  return std::move(**key);
}

// R cannot be deduced, so callers name it, and it selects which write_record runs. The key is read
// before the client is made, so an unregistered installation is answered without any request.
template <typename R, typename Call>
Result<std::string> with_key_and_client(platform::CredentialStore& store, Call call) {
  auto key = require_key(store);
  if (!key) return std::unexpected(key.error());
  auto client = cloud_client();
  if (!client) return std::unexpected(client.error());
  Result<R> record = call(*client, *key);
  if (!record) return std::unexpected(record.error());
  return write_record(*record);
}

Result<std::string> status(platform::CredentialStore& store) {
  return with_key_and_client<MeResponse>(
      store,
      [](const AccountClient& client, const std::string& key) { return fetch_me(client, key); });
}

Result<std::string> topup(platform::CredentialStore& store, std::uint32_t pack) {
  return with_key_and_client<CheckoutResponse>(
      store, [pack](const AccountClient& client, const std::string& key) {
        return create_topup_checkout(client, key, pack);
      });
}

Result<std::string> portal(platform::CredentialStore& store) {
  return with_key_and_client<PortalResponse>(
      store, [](const AccountClient& client, const std::string& key) {
        return fetch_portal(client, key);
      });
}

Result<std::string> credential(platform::CredentialStore& store) {
  auto key = store.read_credential(kKeyEntry);
  if (!key) return std::unexpected(key.error());
  // Having no key is a normal answer here, the JSON text null, where require_key would make it an
  // error.
  if (!*key) return write_credential(std::nullopt);
  auto proxy = store.read_credential(kProxyBaseEntry);
  if (!proxy) return std::unexpected(proxy.error());
  // The default applies only when the entry is absent; a failed read has already returned above.
  const std::string base = proxy->value_or(std::string(DEFAULT_PROXY_BASE_URL));
  return write_credential(CloudCredential{std::move(**key), credential_endpoint(base)});
}

Reply install_id(platform::CredentialStore& store) {
  auto id = store.read_credential(kInstallIdEntry);
  if (!id) return Reply::error(id.error());
  return *id ? Reply::text(**id) : Reply::null();
}

Result<std::string> ensure(platform::CredentialStore& store) {
  auto me = ensure_registered(store);
  if (!me) return std::unexpected(me.error());
  return write_record(*me);
}

}  // namespace

std::string credential_endpoint(std::string_view proxy_base) {
  // For "host/a//" the last other character is at 5, so six characters stay and the result is
  // "host/a/v1". A base of slashes alone gives npos and ends as "/v1".
  const auto end = proxy_base.find_last_not_of('/');
  proxy_base = end == std::string_view::npos ? std::string_view() : proxy_base.substr(0, end + 1);
  return std::string(proxy_base) + "/v1";
}

}  // namespace zelmar::cloud

namespace zelmar::commands {

void register_cloud_commands(CommandTable& table) {
  using namespace zelmar::cloud;
  table.add("cloud_status", [](ArgReader&, CommandContext& ctx) {
    return reply_json(status(ctx.app.credentials()));
  });
  table.add("cloud_get_credential", [](ArgReader&, CommandContext& ctx) {
    return reply_json(credential(ctx.app.credentials()));
  });
  table.add("cloud_install_id",
            [](ArgReader&, CommandContext& ctx) { return install_id(ctx.app.credentials()); });
  table.add("cloud_create_topup", [](ArgReader& args, CommandContext& ctx) {
    // A missing or unfit pack ends the command before the store is read.
    auto pack = args.u32("pack");
    if (!pack) return pack.error();
    return reply_json(topup(ctx.app.credentials(), *pack));
  });
  table.add("cloud_open_portal", [](ArgReader&, CommandContext& ctx) {
    return reply_json(portal(ctx.app.credentials()));
  });
  table.add("cloud_ensure_registered", [](ArgReader&, CommandContext& ctx) {
    return reply_json(ensure(ctx.app.credentials()));
  });
}

}  // namespace zelmar::commands
