/*
 * Gives a test its own service name in the session's Secret Service, and reads, writes and deletes
 * the items under it directly through libsecret. Reading and cleanup share search_all, which finds
 * items by the service attribute alone. Errors from opening the service, searching and storing
 * become exceptions through check; the destructor swallows them.
 */
#include "support/keyring_scratch.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace zelmar::testing {

namespace {

// Matches items by their attributes only, whichever program stored them.
const SecretSchema* any_schema() {
  // Built once and kept for the life of the process, so callers never release it.
  static SecretSchema* schema = secret_schema_new(
      "zelmar.test", SECRET_SCHEMA_DONT_MATCH_NAME, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
      "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// The process id separates test programs running side by side, the counter separates keyrings
// within one: process 4321 gets names ending in 4321-0, then 4321-1.
std::string unique_service() {
  static std::atomic<int> counter{0};
  return fmt::format("com.morvalintex.zelmar-quarn.cloud.test-{}-{}", ::getpid(), counter++);
}

// Takes ownership of the error and copies its message before freeing it. Since it throws, callers
// release their attribute tables first.
void check(GError* error, std::string_view what) {
  if (!error) return;
  std::string text = fmt::format("{}: {}", what, error->message);
  g_error_free(error);
  throw std::runtime_error(text);
}

SecretService* service_or_throw() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  check(error, "secret service");
  return service;
}

// The caller frees the list with g_list_free_full(list, g_object_unref).
GList* search_all(SecretService* service, const std::string& name) {
  // The table has no destroy functions and only borrows its strings, so name must stay alive until
  // the search returns.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(name.c_str()));
  GError* error = nullptr;
  // Without the ALL flag only one match would come back; without LOAD_SECRETS the items would
  // arrive without their secrets.
  GList* items = secret_service_search_sync(
      service, any_schema(), attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attrs);
  check(error, "search");
  return items;
}

}  // namespace

// An address that is set but empty counts as no bus.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

ScratchKeyring::ScratchKeyring() : store_(unique_service()) {}

ScratchKeyring::~ScratchKeyring() {
  if (!has_session_bus()) return;
  try {
    SecretService* service = service_or_throw();
    GList* items = search_all(service, store_.service());
    // The null error argument ignores a failed delete, so the remaining items still get their
    // turn.
    for (GList* l = items; l; l = l->next)
      secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, nullptr);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
  } catch (const std::exception&) {
    // A keyring that went away takes its scratch entries with it.
  }
}

std::vector<ScratchKeyring::Item> ScratchKeyring::items() const {
  SecretService* service = service_or_throw();
  GList* found = search_all(service, store_.service());
  std::vector<Item> out;
  for (GList* l = found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    Item copy;
    gchar* label = secret_item_get_label(item);
    copy.label = label ? label : "";
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, attrs);
    // The strings belong to the table, so they are copied before it is released.
    while (g_hash_table_iter_next(&it, &key, &value))
      copy.attributes.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    g_hash_table_unref(attrs);
    // An item whose secret was not loaded gives null here and keeps an empty secret in the result.
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* data = secret_value_get(secret, &length);
      // The explicit length keeps zero bytes inside the secret.
      copy.secret.assign(data, length);
      secret_value_unref(secret);
    }
    out.push_back(std::move(copy));
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(service);
  return out;
}

void ScratchKeyring::put_raw(std::string_view entry, std::string_view bytes) const {
  SecretService* service = service_or_throw();
  // A string_view need not end in a zero byte, and the table below keeps only the pointer, so this
  // copy must outlive the store call.
  const std::string user(entry);
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"),
                      const_cast<char*>(store_.service().c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  secret_service_store_sync(service, any_schema(), attrs, SECRET_COLLECTION_DEFAULT, "foreign item",
                            value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(service);
  // Checked last because it throws: by now the value, table and service are released.
  check(error, "store");
}

}  // namespace zelmar::testing
