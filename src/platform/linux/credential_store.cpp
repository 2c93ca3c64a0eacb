// The credential store on Linux: the desktop's Secret Service (GNOME Keyring, KWallet) over the
// session bus, through libsecret. Entries live in the default collection as items with the
// attributes `service` and `user`. The launcher never unlocks anything: a locked collection or
// item is reported as unavailable instead of starting the store's unlock prompt, which could
// otherwise hold a command for as long as the prompt stays open.
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace velmoran::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "WorldOfVelmoranLauncher.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

std::unexpected<CredentialStoreFailure> failure(CredentialStoreError kind, std::string description) {
  return std::unexpected(CredentialStoreFailure{kind, std::move(description)});
}

// Errors that mean the store could not be reached or would have to be unlocked first.
bool means_unavailable(const GError* error) {
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_REPLY ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_SERVER ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_TIMED_OUT ||
           error->code == G_DBUS_ERROR_TIMEOUT;
  }
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT ||
          error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

std::unexpected<CredentialStoreFailure> from_error(ErrorPtr error) {
  return failure(means_unavailable(error.get()) ? CredentialStoreError::unavailable : CredentialStoreError::failure,
                 error->message != nullptr ? error->message : "unknown error");
}

std::unique_ptr<GHashTable, TableUnref> attributes_of(const std::string& service, const std::string& user) {
  std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the texts; they outlive every use of it.
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return table;
}

// The default collection, unlocked; never unlocks it.
std::expected<ObjectPtr<SecretCollection>, CredentialStoreFailure> open_collection() {
  GError* raw = nullptr;
  ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  if (!service) {
    ErrorPtr error(raw);
    return failure(CredentialStoreError::unavailable,
                   error && error->message ? error->message : "the Secret Service could not be reached");
  }
  ObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  if (raw != nullptr) return from_error(ErrorPtr(raw));
  if (!collection) return failure(CredentialStoreError::unavailable, "the Secret Service has no default keyring");
  if (secret_collection_get_locked(collection.get())) {
    return failure(CredentialStoreError::unavailable, "the default keyring is locked");
  }
  return collection;
}

std::expected<ItemList, CredentialStoreFailure> find_items(SecretCollection* collection, const std::string& service,
                                                           const std::string& user, bool load_secrets) {
  auto attributes = attributes_of(service, user);
  GError* raw = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                    (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  ItemList items(secret_collection_search_sync(collection, credential_schema(), attributes.get(), flags, nullptr, &raw));
  if (raw != nullptr) return from_error(ErrorPtr(raw));
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
      return failure(CredentialStoreError::unavailable, "the saved entry is locked");
    }
  }
  return items;
}

// libsecret's synchronous calls are safe from any thread; one at a time keeps a read from
// seeing a replacement half done.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::expected<std::optional<std::string>, CredentialStoreFailure> read_credential(std::string_view service,
                                                                                   std::string_view user) {
  std::lock_guard<std::mutex> held(store_mutex());
  auto collection = open_collection();
  if (!collection) return std::unexpected(collection.error());
  auto items = find_items(collection->get(), std::string(service), std::string(user), true);
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::optional<std::string>();
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(static_cast<SecretItem*>((*items)->data)));
  if (!value) return failure(CredentialStoreError::failure, "the saved secret could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) return failure(CredentialStoreError::not_text, "");
  return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, CredentialStoreFailure> write_credential(std::string_view service, std::string_view user,
                                                             std::string_view secret, std::string_view label) {
  std::lock_guard<std::mutex> held(store_mutex());
  auto collection = open_collection();
  if (!collection) return std::unexpected(collection.error());
  const std::string service_text(service);
  const std::string user_text(user);
  auto attributes = attributes_of(service_text, user_text);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  ObjectPtr<SecretItem> item(secret_item_create_sync(collection->get(), credential_schema(), attributes.get(),
                                                     std::string(label).c_str(), value.get(),
                                                     SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  if (raw != nullptr) return from_error(ErrorPtr(raw));
  if (!item) return failure(CredentialStoreError::failure, "the entry could not be created");
  return {};
}

std::expected<void, CredentialStoreFailure> delete_credential_entry(std::string_view service,
                                                                    std::string_view user) {
  std::lock_guard<std::mutex> held(store_mutex());
  auto collection = open_collection();
  if (!collection) return std::unexpected(collection.error());
  auto items = find_items(collection->get(), std::string(service), std::string(user), false);
  if (!items) return std::unexpected(items.error());
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw) && raw != nullptr) {
      return from_error(ErrorPtr(raw));
    }
  }
  return {};
}

}  // namespace velmoran::platform
