#include "platform/keyring.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

#include "text/unicode.hpp"

namespace zelmar::platform {

namespace {

// Items are matched by their attributes alone, so entries written by another tool with the same
// attributes are found too.
const SecretSchema kSchema = {
    .name = "com.morvalintex.zelmar-zevuruvov.Credential",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

constexpr std::string_view kLabelProduct = "Zelmar Zevuruvov";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

std::string access_failure(std::string_view detail) {
  return fmt::format("Couldn't access platform secure storage: {}", detail);
}

std::string platform_failure(std::string_view detail) {
  return fmt::format("Platform secure storage failure: {}", detail);
}

// No service on the bus, a bus that cannot be reached, or a collection that stays locked: the
// store is there in principle but cannot be used now. Everything else is a failure of the store.
bool is_access_failure(const GError& error) {
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

std::string cause_of(const GError& error) {
  return is_access_failure(error) ? access_failure(error.message) : platform_failure(error.message);
}

// D-Bus carries only UTF-8 strings without NUL; anything else could not name an item.
std::optional<std::string> invalid_attribute(std::string_view name, std::string_view value) {
  if (value.empty()) return fmt::format("Attribute {} is invalid: cannot be empty", name);
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
    return fmt::format("Attribute {} is invalid: not UTF-8 text without NUL characters", name);
  return std::nullopt;
}

// Opening an entry only checks its names; the service is reached by the call that follows.
Result<void> open_entry(const std::string& service, std::string_view entry) {
  auto invalid = invalid_attribute("service", service);
  if (!invalid) invalid = invalid_attribute("user", entry);
  if (invalid)
    return fail(ErrorKind::ConfigError, fmt::format("keyring init failed: {}", *invalid));
  return {};
}

// The session's Secret Service, or the cause text of why it cannot be had.
std::expected<ServicePtr, std::string> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!service) return std::unexpected(access_failure(error ? error->message : "no service"));
  return ServicePtr(service);
}

AttributesPtr attributes_for(const std::string& service, const std::string& entry) {
  AttributesPtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the strings; both outlive every call that uses it.
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs.get(), const_cast<char*>("username"), const_cast<char*>(entry.c_str()));
  return attrs;
}

// The value of the first matching item, none when nothing matches, or the cause text.
std::expected<std::optional<std::string>, std::string> lookup(const std::string& service_name,
                                                              const std::string& entry) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  AttributesPtr attrs = attributes_for(service_name, entry);
  GError* raw = nullptr;
  ItemListPtr items(secret_service_search_sync(
      service->get(), &kSchema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(cause_of(*error));
  if (!items) return std::nullopt;

  auto* item = static_cast<SecretItem*>(items->data);
  // A collection the user declined to unlock hands out no secrets.
  if (secret_item_get_locked(item))
    return std::unexpected(access_failure("the collection holding the entry is locked"));
  SecretValuePtr value(secret_item_get_secret(item));
  if (!value) return std::unexpected(access_failure("the entry's secret could not be loaded"));
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string text(data, length);
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("Data is not UTF-8 encoded"));
  return text;
}

std::expected<void, std::string> store(const std::string& service_name, const std::string& entry,
                                       std::string_view value) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  AttributesPtr attrs = attributes_for(service_name, entry);
  // libsecret keeps its own copy in non-pageable memory and wipes it when released.
  SecretValuePtr secret(secret_value_new(value.empty() ? "" : value.data(),
                                         static_cast<gssize>(value.size()), "text/plain"));
  const std::string label =
      fmt::format("{} credential {} ({})", kLabelProduct, entry, service_name);
  GError* raw = nullptr;
  const gboolean stored =
      secret_service_store_sync(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), secret.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return std::unexpected(cause_of(*error));
  if (!stored) return std::unexpected(access_failure("the request to store was dismissed"));
  return {};
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read_credential(std::string_view entry) {
  if (auto opened = open_entry(service_, entry); !opened) return std::unexpected(opened.error());
  const std::string name(entry);
  auto value = lookup(service_, name);
  if (!value)
    return fail(ErrorKind::ConfigError,
                fmt::format("keyring read failed for {}: {}", name, value.error()));
  return std::move(*value);
}

Result<void> SecretServiceStore::write_credential(std::string_view entry, std::string_view value) {
  if (auto opened = open_entry(service_, entry); !opened) return opened;
  const std::string name(entry);
  auto stored = store(service_, name, value);
  if (!stored)
    return fail(ErrorKind::ConfigError,
                fmt::format("keyring write failed for {}: {}", name, stored.error()));
  return {};
}

}  // namespace zelmar::platform
