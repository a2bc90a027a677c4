// The keychain on Linux: the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret.
//
// Refusals must be quick and silent, because the session store asks the
// keychain before every upstream request and falls back to its file:
//  - with QUORVEL_NO_KEYCHAIN set, or without a session bus address in the
//    environment, nothing is attempted (GLib would otherwise try to
//    autolaunch a bus), and libsecret with GLib is not even loaded: it is
//    opened at run time, on the first call that finds a bus address, so that
//    a process without a bus never pays for loading a dozen libraries;
//  - a Secret Service that is not running is not started by D-Bus activation
//    (that can take long and leaves a daemon with a locked keyring behind);
//  - nothing here ever unlocks a collection or item, which could show a prompt:
//    locked items and a locked or missing default collection count as refusals;
//  - every call to the service has a time limit: ours where libsecret lets us
//    set it, GDBus's own (25 s) elsewhere.

// The object-path functions skip building a proxy per item, which halves the
// cost of a lookup; libsecret still files them under its unstable interface.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/base/utf8.h"
#include "core/platform/keychain.h"

namespace quorvel::platform::keychain {
namespace {

// Long enough for a busy keyring daemon, short enough that a hung one cannot
// stall the requests that wait for it.
constexpr int kCallTimeoutMilliseconds = 5000;

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

// The libsecret and GLib functions used here, found in the libsecret loaded
// at run time (GLib's symbols through its dependencies).
// clang-format off
#define QUORVEL_SECRET_FUNCTIONS(X) \
  X(g_object_unref) \
  X(g_object_ref) \
  X(g_hash_table_unref) \
  X(g_error_free) \
  X(g_strfreev) \
  X(g_list_free_full) \
  X(g_variant_unref) \
  X(g_variant_new) \
  X(g_variant_get) \
  X(g_bus_get_sync) \
  X(g_dbus_connection_set_exit_on_close) \
  X(g_dbus_connection_call_sync) \
  X(g_dbus_proxy_set_default_timeout) \
  X(secret_value_unref) \
  X(secret_attributes_build) \
  X(secret_service_search_sync) \
  X(secret_item_get_locked) \
  X(secret_service_get_sync) \
  X(secret_service_search_for_dbus_paths_sync) \
  X(secret_service_get_secret_for_dbus_path_sync) \
  X(secret_value_get) \
  X(secret_value_new) \
  X(secret_item_set_secret_sync) \
  X(secret_collection_for_alias_sync) \
  X(secret_collection_get_locked) \
  X(secret_item_create_sync) \
  X(secret_service_clear_sync)
// clang-format on

struct SecretApi {
#define QUORVEL_DECLARE(name) decltype(&::name) name = nullptr;
  QUORVEL_SECRET_FUNCTIONS(QUORVEL_DECLARE)
#undef QUORVEL_DECLARE
};

// Loads libsecret once, on the first call; none when it is not installed or
// lacks a function. It stays loaded for the life of the process.
const SecretApi* load_secret_api() {
  static const std::optional<SecretApi> loaded = []() -> std::optional<SecretApi> {
    void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    SecretApi api;
    bool complete = true;
#define QUORVEL_LOAD(name)                                                 \
  api.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && api.name != nullptr;
    QUORVEL_SECRET_FUNCTIONS(QUORVEL_LOAD)
#undef QUORVEL_LOAD
    if (!complete) {
      ::dlclose(library);
      return std::nullopt;
    }
    return api;
  }();
  return loaded ? &*loaded : nullptr;
}

// The functions, once connect_to_secret_service has loaded them: every
// other use follows a successful connection.
const SecretApi& api() { return *load_secret_api(); }

struct GObjectUnref {
  void operator()(gpointer object) const { api().g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { api().g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { api().secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct VariantUnref {
  void operator()(GVariant* value) const { api().g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The errors of GLib calls; their text is never shown (refusals are silent).
class ErrorSink {
 public:
  ErrorSink() = default;
  ErrorSink(const ErrorSink&) = delete;
  ErrorSink& operator=(const ErrorSink&) = delete;
  ~ErrorSink() {
    if (error_ != nullptr) api().g_error_free(error_);
  }
  GError** out() {
    if (error_ != nullptr) api().g_error_free(error_);
    error_ = nullptr;
    return &error_;
  }

 private:
  GError* error_ = nullptr;
};

// A NULL-terminated array of strings owned by us.
class StringArray {
 public:
  StringArray() = default;
  StringArray(const StringArray&) = delete;
  StringArray& operator=(const StringArray&) = delete;
  ~StringArray() { api().g_strfreev(strings_); }
  gchar*** out() { return &strings_; }
  const gchar* first() const { return strings_ == nullptr ? nullptr : strings_[0]; }

 private:
  gchar** strings_ = nullptr;
};

// The items a search found, released together.
class ItemList {
 public:
  explicit ItemList(GList* items) : items_(items) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { api().g_list_free_full(items_, api().g_object_unref); }
  SecretItem* first() const {
    return items_ == nullptr ? nullptr : static_cast<SecretItem*>(items_->data);
  }

 private:
  GList* items_;
};

// Items are matched on service and account only, so items other tools made
// with the same two attributes are found as well.
const SecretSchema& generic_password_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.quorvel.mcp.GenericPassword";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return schema;
}

// D-Bus strings are NUL-free UTF-8; anything else cannot name an item.
bool usable_attribute(std::string_view text) {
  return text.find('\0') == std::string_view::npos && utf8::is_valid(text);
}

Attributes attributes_for(std::string_view service, std::string_view account) {
  if (!usable_attribute(service) || !usable_attribute(account)) return nullptr;
  const std::string service_text(service);
  const std::string account_text(account);
  return Attributes(api().secret_attributes_build(&generic_password_schema(), "service",
                                                  service_text.c_str(), "account",
                                                  account_text.c_str(), nullptr));
}

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  // An "autolaunch:" address would start a bus on our behalf.
  return std::string_view(address).rfind("autolaunch:", 0) != 0;
}

bool secret_service_running(GDBusConnection* bus) {
  ErrorSink error;
  VariantPtr reply(api().g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      api().g_variant_new("(s)", kSecretServiceName), reinterpret_cast<const GVariantType*>("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMilliseconds, nullptr, error.out()));
  if (reply == nullptr) return false;
  gboolean has_owner = FALSE;
  api().g_variant_get(reply.get(), "(b)", &has_owner);
  return has_owner != FALSE;
}

// The Secret Service, or none when it is not reachable right now. libsecret
// keeps one proxy per process, so only the first call pays for the set-up.
GObjectPtr<SecretService> connect_to_secret_service() {
  if (turned_off_by_environment()) return nullptr;
  if (!session_bus_configured() || load_secret_api() == nullptr) return nullptr;
  ErrorSink error;
  GObjectPtr<GDBusConnection> bus(api().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus == nullptr) return nullptr;
  // The shared bus connection would otherwise end the whole process when the
  // bus goes away; losing the keychain must only make it refuse.
  api().g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  if (!secret_service_running(bus.get())) return nullptr;
  GObjectPtr<SecretService> service(
      api().secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
  if (service == nullptr) return nullptr;
  api().g_dbus_proxy_set_default_timeout(reinterpret_cast<GDBusProxy*>(service.get()),
                                         kCallTimeoutMilliseconds);
  return service;
}

// The first unlocked item matching `attributes`: the one find reads. libsecret
// lists unlocked items first.
GObjectPtr<SecretItem> first_unlocked_item(SecretService* service, GHashTable* attributes) {
  ErrorSink error;
  ItemList items(api().secret_service_search_sync(service, &generic_password_schema(), attributes,
                                                  SECRET_SEARCH_NONE, nullptr, error.out()));
  SecretItem* item = items.first();
  if (item == nullptr || api().secret_item_get_locked(item)) return nullptr;
  return GObjectPtr<SecretItem>(static_cast<SecretItem*>((api().g_object_ref)(item)));
}

}  // namespace

std::optional<std::string> find_generic_password(std::string_view service,
                                                 std::string_view account) {
  // The bus first: without one this is the whole cost of a refusal.
  const auto secret_service = connect_to_secret_service();
  if (secret_service == nullptr) return std::nullopt;
  const Attributes attributes = attributes_for(service, account);
  if (attributes == nullptr) return std::nullopt;
  ErrorSink error;
  StringArray unlocked;
  StringArray locked;
  if (!api().secret_service_search_for_dbus_paths_sync(
          secret_service.get(), &generic_password_schema(), attributes.get(), nullptr,
          unlocked.out(), locked.out(), error.out())) {
    return std::nullopt;
  }
  // Locked items are left alone: reading them would need an unlock prompt.
  if (unlocked.first() == nullptr) return std::nullopt;
  const SecretValuePtr value(api().secret_service_get_secret_for_dbus_path_sync(
      secret_service.get(), unlocked.first(), nullptr, error.out()));
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = api().secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

bool add_or_update_generic_password(std::string_view service, std::string_view account,
                                    std::string_view data) {
  const auto secret_service = connect_to_secret_service();
  if (secret_service == nullptr) return false;
  const Attributes attributes = attributes_for(service, account);
  if (attributes == nullptr) return false;
  const SecretValuePtr value(
      api().secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  ErrorSink error;

  // Update the item that find would return, wherever it lives.
  if (const auto item = first_unlocked_item(secret_service.get(), attributes.get())) {
    return api().secret_item_set_secret_sync(item.get(), value.get(), nullptr, error.out()) !=
           FALSE;
  }

  // Otherwise create it in the default collection, but only when that exists
  // and is open: creating or unlocking a collection would prompt the user.
  const GObjectPtr<SecretCollection> collection(
      api().secret_collection_for_alias_sync(secret_service.get(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (collection == nullptr || api().secret_collection_get_locked(collection.get())) return false;
  const std::string label = std::string(service) + ": " + std::string(account);
  const GObjectPtr<SecretItem> created(api().secret_item_create_sync(
      collection.get(), &generic_password_schema(), attributes.get(), label.c_str(), value.get(),
      SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
  return created != nullptr;
}

bool delete_generic_password(std::string_view service, std::string_view account) {
  const auto secret_service = connect_to_secret_service();
  if (secret_service == nullptr) return false;
  const Attributes attributes = attributes_for(service, account);
  if (attributes == nullptr) return false;
  ErrorSink error;
  // Removes the unlocked matching items only; locked ones would need a prompt.
  return api().secret_service_clear_sync(secret_service.get(), &generic_password_schema(),
                                         attributes.get(), nullptr, error.out()) != FALSE;
}

}  // namespace quorvel::platform::keychain
