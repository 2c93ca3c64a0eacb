// The credential store on Linux: the desktop's Secret Service (GNOME Keyring, KWallet) over the
// session bus, through libsecret. Entries live in the default collection as items with the
// attributes `service` and `user`. The launcher never unlocks anything: a locked collection or
// item is reported as unavailable instead of starting the store's unlock prompt, which could
// otherwise hold a command for as long as the prompt stays open.
#include "platform/credential_store.hpp"
#include "platform/credential_time_limit.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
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

// The Secret Service's attributes are D-Bus strings: UTF-8 without a NUL, which libsecret hands
// on as terminated text. Other names cannot be attributes as they are.
bool held_exactly(std::string_view service, std::string_view user) {
  return g_utf8_validate_len(service.data(), service.size(), nullptr) &&
         g_utf8_validate_len(user.data(), user.size(), nullptr);
}

std::unique_ptr<GHashTable, TableUnref> attributes_of(const std::string& service, const std::string& user) {
  std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the texts; they outlive every use of it.
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return table;
}

// Calls one at a time keep a read from seeing a replacement half done. A call that cannot have
// its turn within its time limit gives up like one the store did not answer.
std::timed_mutex& store_mutex() {
  static std::timed_mutex mutex;
  return mutex;
}

// The steps of one call run as libsecret's asynchronous requests on the store's own main
// context, which only the call holding the store mutex iterates, so replies and signals of the
// shared Secret Service object are always handled by a thread that waits for them. D-Bus would
// wait 25 s for each reply of a store that does not answer; here a timer cancels the call's
// requests once its time is up.
GMainContext* store_context() {
  static GMainContext* context = g_main_context_new();
  return context;
}

// A request's result, handed over by its callback. Shared with the callback, which may in the
// worst case come after its call gave up waiting.
struct Reply {
  GAsyncResult* result = nullptr;
  ~Reply() {
    if (result != nullptr) g_object_unref(result);
  }
};
using ReplyPtr = std::shared_ptr<Reply>;

void on_reply(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReplyPtr> reply(static_cast<ReplyPtr*>(data));
  (*reply)->result = G_ASYNC_RESULT(g_object_ref(result));
}

constexpr std::string_view kStoreName = "the Secret Service";

class BoundedCall {
 public:
  BoundedCall(GMainContext* context, std::chrono::milliseconds remaining, CredentialStoreSession& session)
      : context_(context), cancellable_(g_cancellable_new()), session_(session) {
    g_main_context_push_thread_default(context_);
    deadline_ = arm(remaining, &BoundedCall::on_deadline);
  }
  ~BoundedCall() {
    for (GSource* timer : {deadline_, grace_}) {
      if (timer == nullptr) continue;
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // Starts a request: `start` is given the callback and its data.
  template <class Start>
  ReplyPtr request(Start&& start) {
    auto reply = std::make_shared<Reply>();
    start(on_reply, new ReplyPtr(reply));
    while (reply->result == nullptr && !gave_up_) g_main_context_iteration(context_, TRUE);
    return reply;
  }

  // The failure of a request that did not end well: the time-out, or the store's own error.
  std::unexpected<CredentialStoreFailure> failed(GError* raw) {
    ErrorPtr error(raw);
    if (timed_out_) return std::unexpected(time_out(session_, kStoreName));
    if (!error) return failure(CredentialStoreError::failure, "the Secret Service request failed");
    return from_error(std::move(error));
  }
  bool timed_out() const { return timed_out_; }

 private:
  GSource* arm(std::chrono::milliseconds after, gboolean (*fire)(gpointer)) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(after.count(), 0)));
    g_source_set_callback(timer, fire, this, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }

  static gboolean on_deadline(gpointer data) {
    auto* call = static_cast<BoundedCall*>(data);
    call->timed_out_ = true;
    g_cancellable_cancel(call->cancellable_);
    // A cancelled request answers at once; one that does not is not waited for much longer.
    call->grace_ = call->arm(std::chrono::milliseconds(1000), &BoundedCall::on_grace_end);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_grace_end(gpointer data) {
    static_cast<BoundedCall*>(data)->gave_up_ = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  CredentialStoreSession& session_;
  GSource* deadline_ = nullptr;
  GSource* grace_ = nullptr;
  bool timed_out_ = false;
  bool gave_up_ = false;
};

// Holds the store for one call of the session, within the session's time limit.
template <class Body>
auto with_store(CredentialStoreSession& session, Body&& body) -> decltype(body(std::declval<BoundedCall&>())) {
  if (auto earlier = earlier_time_out(session)) return std::unexpected(std::move(*earlier));
  const auto deadline = call_deadline(session);
  std::unique_lock<std::timed_mutex> held(store_mutex(), deadline);
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!held.owns_lock() || remaining.count() <= 0) return std::unexpected(time_out(session, kStoreName));
  BoundedCall call(store_context(), remaining, session);
  return body(call);
}

// The default collection, unlocked; never unlocks it.
std::expected<ObjectPtr<SecretCollection>, CredentialStoreFailure> open_collection(BoundedCall& call) {
  auto got = call.request([&](GAsyncReadyCallback done, gpointer data) {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), done, data);
  });
  if (got->result == nullptr) return call.failed(nullptr);
  GError* raw = nullptr;
  ObjectPtr<SecretService> service(secret_service_get_finish(got->result, &raw));
  if (!service) {
    if (call.timed_out()) return call.failed(raw);
    ErrorPtr error(raw);
    return failure(CredentialStoreError::unavailable,
                   error && error->message ? error->message : "the Secret Service could not be reached");
  }
  auto aliased = call.request([&](GAsyncReadyCallback done, gpointer data) {
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(),
                                done, data);
  });
  if (aliased->result == nullptr) return call.failed(nullptr);
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(aliased->result, &raw));
  if (raw != nullptr) return call.failed(raw);
  if (!collection) return failure(CredentialStoreError::unavailable, "the Secret Service has no default keyring");
  if (secret_collection_get_locked(collection.get())) {
    return failure(CredentialStoreError::unavailable, "the default keyring is locked");
  }
  return collection;
}

std::expected<ItemList, CredentialStoreFailure> find_items(BoundedCall& call, SecretCollection* collection,
                                                           const std::string& service, const std::string& user,
                                                           bool load_secrets) {
  auto attributes = attributes_of(service, user);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                    (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  auto found = call.request([&](GAsyncReadyCallback done, gpointer data) {
    secret_collection_search(collection, credential_schema(), attributes.get(), flags, call.cancellable(), done, data);
  });
  if (found->result == nullptr) return call.failed(nullptr);
  GError* raw = nullptr;
  ItemList items(secret_collection_search_finish(collection, found->result, &raw));
  if (raw != nullptr) return call.failed(raw);
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
      return failure(CredentialStoreError::unavailable, "the saved entry is locked");
    }
  }
  return items;
}

}  // namespace

std::expected<std::optional<std::string>, CredentialStoreFailure> read_credential(CredentialStoreSession& session,
                                                                                   std::string_view service,
                                                                                   std::string_view user) {
  if (!held_exactly(service, user)) return std::optional<std::string>();
  return with_store(session, [&](BoundedCall& call) -> std::expected<std::optional<std::string>, CredentialStoreFailure> {
    auto collection = open_collection(call);
    if (!collection) return std::unexpected(collection.error());
    auto items = find_items(call, collection->get(), std::string(service), std::string(user), true);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::optional<std::string>();
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(static_cast<SecretItem*>((*items)->data)));
    if (!value) return failure(CredentialStoreError::failure, "the saved secret could not be loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
      return failure(CredentialStoreError::not_text, "");
    }
    return std::optional<std::string>(std::string(bytes, length));
  });
}

std::expected<void, CredentialStoreFailure> write_credential(CredentialStoreSession& session, std::string_view service,
                                                             std::string_view user, std::string_view secret,
                                                             std::string_view label) {
  if (!held_exactly(service, user)) return failure(CredentialStoreError::name_not_held, "");
  return with_store(session, [&](BoundedCall& call) -> std::expected<void, CredentialStoreFailure> {
    auto collection = open_collection(call);
    if (!collection) return std::unexpected(collection.error());
    const std::string service_text(service);
    const std::string user_text(user);
    const std::string label_text(label);
    auto attributes = attributes_of(service_text, user_text);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto created = call.request([&](GAsyncReadyCallback done, gpointer data) {
      secret_item_create(collection->get(), credential_schema(), attributes.get(), label_text.c_str(), value.get(),
                         SECRET_ITEM_CREATE_REPLACE, call.cancellable(), done, data);
    });
    if (created->result == nullptr) return call.failed(nullptr);
    GError* raw = nullptr;
    ObjectPtr<SecretItem> item(secret_item_create_finish(created->result, &raw));
    if (raw != nullptr) return call.failed(raw);
    if (!item) return failure(CredentialStoreError::failure, "the entry could not be created");
    return {};
  });
}

std::expected<void, CredentialStoreFailure> delete_credential_entry(CredentialStoreSession& session,
                                                                    std::string_view service, std::string_view user) {
  if (!held_exactly(service, user)) return {};
  return with_store(session, [&](BoundedCall& call) -> std::expected<void, CredentialStoreFailure> {
    auto collection = open_collection(call);
    if (!collection) return std::unexpected(collection.error());
    auto items = find_items(call, collection->get(), std::string(service), std::string(user), false);
    if (!items) return std::unexpected(items.error());
    for (GList* node = items->get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      auto deleted = call.request([&](GAsyncReadyCallback done, gpointer data) {
        secret_item_delete(item, call.cancellable(), done, data);
      });
      if (deleted->result == nullptr) return call.failed(nullptr);
      GError* raw = nullptr;
      if (!secret_item_delete_finish(item, deleted->result, &raw) && raw != nullptr) return call.failed(raw);
    }
    return {};
  });
}

}  // namespace velmoran::platform
