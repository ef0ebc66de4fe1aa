#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "os/credential_store.hpp"
#include "os/linux/glib_ptr.hpp"

namespace corvane::os {
namespace {

using Kind = CredentialError::Kind;
using Clock = CredentialWaitBound::Clock;

// What the user is told when the store's dialog went unanswered or was closed. The
// texts say what to do, as they reach the popup and the sign-in's error.
constexpr const char* NOT_UNLOCKED_DISMISSED =
    "the store was not unlocked (its dialog was dismissed); unlock it or allow the access and try again";
constexpr const char* NOT_UNLOCKED_IN_TIME =
    "the store was not unlocked in time (its dialog was not answered); unlock it or allow the access and try again";
constexpr const char* NOT_CONFIRMED_IN_TIME =
    "the store did not release the token in time (its access dialog was not answered); allow the access and try "
    "again";
constexpr const char* DELETE_NOT_CONFIRMED =
    "the store did not delete the entry (deleting was not allowed in its dialog); allow it and try again";

CredentialError from_gerror(const GError& error) {
  std::string message = error.message != nullptr ? error.message : "unknown error";
  // A missing bus, a service that does not answer and a locked keyring all mean the
  // store is out of reach right now, not that it is broken.
  if (error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR ||
      (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED)) {
    return {Kind::NotAccessible, std::move(message)};
  }
  return {Kind::StoreFailure, std::move(message)};
}

// One operation against the store, run on the calling thread. Its replies and the
// prompts' signals are dispatched on a main context of its own, so the operation
// needs no loop of anybody else's and several threads can work at once. The wait
// bound of the thread, if any, cancels the operation at its deadline; libsecret then
// dismisses a prompt that is still open, so no dialog outlives the operation.
class Operation {
 public:
  Operation() : m_context(g_main_context_new()), m_cancellable(g_cancellable_new()) {
    g_main_context_push_thread_default(m_context.get());
    if (auto deadline = CredentialWaitBound::current()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, G_MAXINT));
      m_timer.reset(g_timeout_source_new(ms));
      g_source_set_callback(m_timer.get(), &Operation::on_deadline, this, nullptr);
      g_source_attach(m_timer.get(), m_context.get());
    }
  }

  ~Operation() {
    if (m_timer) g_source_destroy(m_timer.get());
    if (m_wakeup) g_source_destroy(m_wakeup.get());
    // Let what libsecret still has under way (a prompt's dismissal) go out.
    while (g_main_context_iteration(m_context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(m_context.get());
  }

  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  GCancellable* cancellable() const { return m_cancellable.get(); }
  bool timed_out() const { return m_timed_out; }

  // Starts one asynchronous call with (cancellable, callback, data) and waits for its
  // result, which stays valid until the next call. Null when the deadline passed and
  // the call did not end soon after its cancellation: libsecret leaves a prompt it has
  // dismissed for a cancellation unfinished, so waiting on would be for good.
  template <class Start>
  GAsyncResult* run(Start&& start) {
    auto slot = std::make_shared<Slot>();
    std::forward<Start>(start)(m_cancellable.get(), &Operation::on_done, new std::shared_ptr<Slot>(slot));
    std::optional<Clock::time_point> give_up;
    while (!slot->result) {
      if (m_timed_out && !give_up) {
        give_up = Clock::now() + CANCEL_GRACE;
        arm_wakeup();
      }
      if (give_up && Clock::now() >= *give_up) return nullptr;
      g_main_context_iteration(m_context.get(), TRUE);
    }
    m_result = std::move(slot->result);
    return m_result.get();
  }

  // The failure of a call: the bound's own text when the deadline cut it short.
  CredentialError failure(const GError* error, const char* when_timed_out) const {
    if (m_timed_out) return {Kind::NotAccessible, when_timed_out};
    if (error == nullptr) return {Kind::StoreFailure, "the store gave no reason"};
    return from_gerror(*error);
  }

 private:
  // How long a cancelled call may take to end (its prompt's dismissal on the bus).
  static constexpr std::chrono::milliseconds CANCEL_GRACE{1000};

  // Where a call's result lands. The callback owns a reference, so a call that ends
  // after its operation gave up writes into a slot nobody reads rather than into a
  // finished operation.
  struct Slot {
    glib_ptr<GAsyncResult> result;
  };

  static void on_done(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Slot>> slot(static_cast<std::shared_ptr<Slot>*>(data));
    (*slot)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
  }

  static gboolean on_deadline(gpointer self) {
    auto* operation = static_cast<Operation*>(self);
    operation->m_timed_out = true;
    g_cancellable_cancel(operation->m_cancellable.get());
    return G_SOURCE_REMOVE;
  }

  // Wakes the wait once the grace has passed, should nothing else arrive.
  void arm_wakeup() {
    m_wakeup.reset(g_timeout_source_new(static_cast<guint>(CANCEL_GRACE.count())));
    g_source_set_callback(m_wakeup.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(m_wakeup.get(), m_context.get());
  }

  glib_ptr<GMainContext, &g_main_context_unref> m_context;
  glib_ptr<GCancellable> m_cancellable;
  glib_ptr<GSource, &g_source_unref> m_timer;
  glib_ptr<GSource, &g_source_unref> m_wakeup;
  glib_ptr<GAsyncResult> m_result;
  bool m_timed_out = false;
};

// One item per entry, found by its service and account alone: the schema name is not
// matched, so entries that other tools store with the same attributes are shared. The
// origin a secret is for is a third attribute, read back with the secret.
//
// A locked collection is unlocked through the Secret Service's own prompt (the
// desktop's dialog); an operation waits for the user's answer as long as the calling
// thread's wait bound allows. Callers run these calls off the main thread. A store
// that confirms each client's access (KeePassXC) reports the items locked to it and
// asks in the unlock prompt; another may hold the reply of GetSecrets instead.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string_view schema_name) : m_schema_name(schema_name) {
    m_schema = SecretSchema{};
    m_schema.name = m_schema_name.c_str();
    m_schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    m_schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    m_schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    m_schema.attributes[2] = {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING};
    m_schema.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  Result<CredentialEntry, CredentialError> entry(std::string_view service,
                                                 std::string_view account) override {
    return check_entry(service, account);
  }

  Result<void, CredentialError> set_secret(const CredentialEntry& entry,
                                           std::string_view secret) override {
    if (auto ok = check_secret(secret); !ok) return ok.error();
    Operation op;
    auto service = open_service(op);
    if (!service) return service.error();
    auto collection = default_collection(op, service->get());
    if (!collection) return collection.error();

    auto attributes = attributes_of(entry, WithOrigin::Yes);
    const std::string label = entry.label();
    const std::string text(secret);
    glib_ptr<SecretValue, &secret_value_unref> value(secret_value_new(text.c_str(), -1, "text/plain"));
    GAsyncResult* result = op.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      // The Secret Service replaces an item with the same attributes in the collection.
      secret_item_create(collection->get(), &m_schema, attributes.get(), label.c_str(), value.get(),
                         SECRET_ITEM_CREATE_REPLACE, cancellable, done, data);
    });
    if (result == nullptr) return op.failure(nullptr, NOT_UNLOCKED_IN_TIME);
    glib_error error;
    glib_ptr<SecretItem> created(secret_item_create_finish(result, error.out()));
    if (!created) return op.failure(error.get(), NOT_UNLOCKED_IN_TIME);
    remove_other_origins(op, service->get(), entry);
    return {};
  }

  Result<StoredSecret, CredentialError> get_secret(const CredentialEntry& entry) override {
    Operation op;
    auto service = open_service(op);
    if (!service) return service.error();
    auto found = find_unlocked(op, service->get(), entry);
    if (!found) return found.error();
    if (!*found) return CredentialError{Kind::NotFound, {}};

    auto* item = static_cast<SecretItem*>(found->get()->data);
    glib_ptr<GList, &g_list_free> one(g_list_append(nullptr, item));
    // A store may hold the reply until the user allows the read in a dialog of its
    // own; D-Bus's default time-out (25 s) would give up while the user still reads
    // it. The wait bound alone ends this wait.
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service->get()), G_MAXINT);
    GAsyncResult* result = op.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_item_load_secrets(one.get(), cancellable, done, data);
    });
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service->get()), -1);
    if (result == nullptr) return op.failure(nullptr, NOT_CONFIRMED_IN_TIME);
    glib_error error;
    const bool loaded = secret_item_load_secrets_finish(result, error.out());
    if (!loaded || error) return op.failure(error.get(), NOT_CONFIRMED_IN_TIME);

    glib_ptr<SecretValue, &secret_value_unref> value(secret_item_get_secret(item));
    if (!value) return CredentialError{Kind::StoreFailure, "the item holds no secret"};
    const gchar* text = secret_value_get_text(value.get());
    if (text == nullptr) return CredentialError{Kind::BadEncoding, "the stored secret is not UTF-8 text"};
    return StoredSecret{std::string(text), origin_of(item)};
  }

  Result<void, CredentialError> delete_entry(const CredentialEntry& entry) override {
    Operation op;
    auto service = open_service(op);
    if (!service) return service.error();
    auto found = find_unlocked(op, service->get(), entry);
    if (!found) return found.error();
    if (!*found) return CredentialError{Kind::NotFound, {}};
    for (GList* it = found->get(); it != nullptr; it = it->next) {
      if (auto deleted = delete_item(op, static_cast<SecretItem*>(it->data)); !deleted) return deleted.error();
    }
    return {};
  }

 private:
  // A connection of this operation's own to the session's Secret Service, with a
  // session for secrets, without loading its collections.
  static Result<glib_ptr<SecretService>, CredentialError> open_service(Operation& op) {
    GAsyncResult* result = op.run([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
    });
    if (result == nullptr) return op.failure(nullptr, NOT_UNLOCKED_IN_TIME);
    glib_error error;
    glib_ptr<SecretService> service(secret_service_open_finish(result, error.out()));
    if (!service) return op.failure(error.get(), NOT_UNLOCKED_IN_TIME);
    return service;
  }

  // The collection new items go to, unlocked. Without one the store would ask the
  // user to create a keyring, which is not this client's business.
  static Result<glib_ptr<SecretCollection>, CredentialError> default_collection(Operation& op,
                                                                                SecretService* service) {
    GAsyncResult* result = op.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, done,
                                  data);
    });
    if (result == nullptr) return op.failure(nullptr, NOT_UNLOCKED_IN_TIME);
    glib_error error;
    glib_ptr<SecretCollection> collection(secret_collection_for_alias_finish(result, error.out()));
    if (error) return op.failure(error.get(), NOT_UNLOCKED_IN_TIME);
    if (!collection) return CredentialError{Kind::NotAccessible, "there is no default keyring"};
    if (secret_collection_get_locked(collection.get())) {
      glib_ptr<GList, &g_list_free> objects(g_list_append(nullptr, collection.get()));
      if (auto unlocked = unlock(op, service, objects.get()); !unlocked) return unlocked.error();
    }
    return collection;
  }

  // Asks the store to unlock the objects, which shows its unlock dialog where one is
  // needed, and waits for the answer. Succeeds when all of them were unlocked.
  static Result<void, CredentialError> unlock(Operation& op, SecretService* service, GList* objects) {
    GAsyncResult* result = op.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_unlock(service, objects, cancellable, done, data);
    });
    if (result == nullptr) return op.failure(nullptr, NOT_UNLOCKED_IN_TIME);
    glib_error error;
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_finish(service, result, &unlocked, error.out());
    free_object_list(unlocked);
    if (error || op.timed_out()) return op.failure(error.get(), NOT_UNLOCKED_IN_TIME);
    if (count < static_cast<gint>(g_list_length(objects))) {
      return CredentialError{Kind::NotAccessible, NOT_UNLOCKED_DISMISSED};
    }
    return {};
  }

  // Every item of the entry, whatever origin it names, each unlocked: a locked one is
  // unlocked through the store's prompt. Locked items must surface as a failure or a
  // prompt, never as "nothing stored".
  Result<glib_object_list, CredentialError> find_unlocked(Operation& op, SecretService* service,
                                                          const CredentialEntry& entry) {
    auto found = search(op, service, entry);
    if (!found) return found;
    glib_ptr<GList, &g_list_free> locked;
    for (GList* it = found->get(); it != nullptr; it = it->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(it->data))) {
        locked.reset(g_list_append(locked.release(), it->data));
      }
    }
    if (!locked) return found;
    if (auto unlocked = unlock(op, service, locked.get()); !unlocked) return unlocked.error();
    // The items found before still report the state they were found in; a search
    // now finds them as the store has them.
    locked.reset();
    found = search(op, service, entry);
    if (!found) return found;
    for (GList* it = found->get(); it != nullptr; it = it->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(it->data))) {
        return CredentialError{Kind::NotAccessible, NOT_UNLOCKED_DISMISSED};
      }
    }
    return found;
  }

  Result<glib_object_list, CredentialError> search(Operation& op, SecretService* service,
                                                   const CredentialEntry& entry) {
    auto attributes = attributes_of(entry, WithOrigin::No);
    GAsyncResult* result = op.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_search(service, &m_schema, attributes.get(), SECRET_SEARCH_ALL, cancellable, done, data);
    });
    if (result == nullptr) return op.failure(nullptr, NOT_UNLOCKED_IN_TIME);
    glib_error error;
    glib_object_list found(secret_service_search_finish(service, result, error.out()));
    if (error) return op.failure(error.get(), NOT_UNLOCKED_IN_TIME);
    return found;
  }

  // Deleting may raise a dialog of the store's own (KeePassXC asks before it deletes).
  static Result<void, CredentialError> delete_item(Operation& op, SecretItem* item) {
    GAsyncResult* result = op.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_item_delete(item, cancellable, done, data);
    });
    if (result == nullptr) return op.failure(nullptr, NOT_UNLOCKED_IN_TIME);
    glib_error error;
    if (!secret_item_delete_finish(item, result, error.out())) {
      if (!error && !op.timed_out()) return CredentialError{Kind::NotAccessible, DELETE_NOT_CONFIRMED};
      return op.failure(error.get(), NOT_UNLOCKED_IN_TIME);
    }
    return {};
  }

  // An entry holds one secret: storing it for a new origin adds an item beside the one
  // for the old origin (their attributes differ), which goes now. A leftover that
  // cannot be removed is harmless, since its origin no longer matches; one in another,
  // locked keyring is left alone rather than asking the user to unlock a second one.
  void remove_other_origins(Operation& op, SecretService* service, const CredentialEntry& entry) {
    auto found = search(op, service, entry);
    if (!found) return;
    for (GList* it = found->get(); it != nullptr; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item) || origin_of(item) == entry.origin) continue;
      (void)delete_item(op, item);
    }
  }

  // The item's origin attribute, or empty when it has none.
  static std::string origin_of(SecretItem* item) {
    glib_hash_table attributes(secret_item_get_attributes(item));
    if (!attributes) return {};
    const auto* origin = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "origin"));
    return origin != nullptr ? std::string(origin) : std::string();
  }

  enum class WithOrigin { No, Yes };

  // The table borrows the entry's strings; it must not outlive the call. Without the
  // origin it matches the entry's items for every origin.
  static glib_hash_table attributes_of(const CredentialEntry& entry, WithOrigin with_origin) {
    glib_hash_table table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    if (with_origin == WithOrigin::Yes && !entry.origin.empty()) {
      g_hash_table_insert(table.get(), const_cast<char*>("origin"), const_cast<char*>(entry.origin.c_str()));
    }
    return table;
  }

  std::string m_schema_name;
  SecretSchema m_schema;
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store(CORVANE_CREDENTIAL_SCHEMA);
  return store;
}

}  // namespace corvane::os
