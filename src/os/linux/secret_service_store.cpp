#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "os/credential_store.hpp"
#include "os/linux/glib_ptr.hpp"

namespace corvane::os {
namespace {

using Kind = CredentialError::Kind;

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

// One item per entry, found by its service and account alone: the schema name is not
// matched, so entries that other tools store with the same attributes are shared. The
// origin a secret is for is a third attribute, read back with the secret.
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
    if (auto ok = check_default_collection_unlocked(); !ok) return ok.error();
    auto attributes = attributes_of(entry, WithOrigin::Yes);
    const std::string label = entry.label();
    const std::string text(secret);
    glib_error error;
    // The Secret Service replaces an item with the same attributes in the collection.
    if (!secret_password_storev_sync(&m_schema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                     label.c_str(), text.c_str(), nullptr, error.out())) {
      if (!error) return CredentialError{Kind::StoreFailure, "the item was not stored"};
      return from_gerror(*error);
    }
    remove_other_origins(entry);
    return {};
  }

  Result<StoredSecret, CredentialError> get_secret(const CredentialEntry& entry) override {
    auto found = find_items(entry);
    if (!found) return found.error();
    if (!*found) return CredentialError{Kind::NotFound, {}};

    SecretItem* unlocked = nullptr;
    for (GList* it = found->get(); it != nullptr; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (!secret_item_get_locked(item)) {
        unlocked = item;
        break;
      }
    }
    if (unlocked == nullptr) {
      return CredentialError{Kind::NotAccessible, "the keyring holding the entry is locked"};
    }
    glib_error error;
    if (!secret_item_load_secret_sync(unlocked, nullptr, error.out())) {
      if (!error) return CredentialError{Kind::StoreFailure, "the secret could not be read"};
      return from_gerror(*error);
    }
    glib_ptr<SecretValue, &secret_value_unref> value(secret_item_get_secret(unlocked));
    if (!value) return CredentialError{Kind::StoreFailure, "the item holds no secret"};
    const gchar* text = secret_value_get_text(value.get());
    if (text == nullptr) return CredentialError{Kind::BadEncoding, "the stored secret is not UTF-8 text"};
    return StoredSecret{std::string(text), origin_of(unlocked)};
  }

  Result<void, CredentialError> delete_entry(const CredentialEntry& entry) override {
    auto attributes = attributes_of(entry, WithOrigin::No);
    glib_error error;
    if (!secret_password_clearv_sync(&m_schema, attributes.get(), nullptr, error.out())) {
      if (error) return from_gerror(*error);
      return CredentialError{Kind::NotFound, {}};
    }
    return {};
  }

 private:
  // The session's Secret Service, without opening a session for secrets or loading
  // its collections.
  static Result<glib_ptr<SecretService>, CredentialError> connect_service() {
    glib_error error;
    glib_ptr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service) return from_gerror(*error);
    return service;
  }

  // Storing into a locked keyring, or into none, makes the Secret Service ask the user
  // to unlock or to create one; with nobody there to answer, the store would wait for
  // good. Such a keyring fails at once instead, and the user can unlock it and retry.
  static Result<void, CredentialError> check_default_collection_unlocked() {
    auto service = connect_service();
    if (!service) return service.error();
    glib_error error;
    glib_ptr<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) return from_gerror(*error);
    if (!collection) return CredentialError{Kind::NotAccessible, "there is no default keyring"};
    if (secret_collection_get_locked(collection.get())) {
      return CredentialError{Kind::NotAccessible, "the default keyring is locked"};
    }
    return {};
  }

  // Every item of the entry, whatever origin it names. Searching without unlocking: a
  // locked keyring must surface as a failure here, never as a prompt that nobody can
  // answer or as "nothing stored".
  Result<glib_object_list, CredentialError> find_items(const CredentialEntry& entry) {
    auto service = connect_service();
    if (!service) return service.error();
    glib_error error;
    auto attributes = attributes_of(entry, WithOrigin::No);
    glib_object_list found(secret_service_search_sync(service->get(), &m_schema, attributes.get(),
                                                      SECRET_SEARCH_ALL, nullptr, error.out()));
    if (error) return from_gerror(*error);
    return found;
  }

  // An entry holds one secret: storing it for a new origin adds an item beside the one
  // for the old origin (their attributes differ), which goes now. A leftover that
  // cannot be removed is harmless, since its origin no longer matches; one in a locked
  // keyring is left alone, as deleting it would prompt for an unlock nobody may answer.
  void remove_other_origins(const CredentialEntry& entry) {
    auto found = find_items(entry);
    if (!found) return;
    for (GList* it = found->get(); it != nullptr; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item) || origin_of(item) == entry.origin) continue;
      (void)secret_item_delete_sync(item, nullptr, nullptr);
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
