#include "platform/secret_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "base/app_info.h"
#include "platform/gobject_ptr.h"

// libsecret 0.20's SecretService constructor (secret_service_constructor in
// libsecret/secret-service.c) sets "g-bus-type" to the session bus after construction, so
// any "g-connection" given to it is replaced by the process-wide session bus connection.
// This subclass undoes that one property, so a service proxy runs on the connection it was
// given. Remove it once the libsecret in use honours "g-connection".
extern "C" {
struct KorviSecretService {
  SecretService parent;
};
struct KorviSecretServiceClass {
  SecretServiceClass parent;
};
}

G_DEFINE_TYPE(KorviSecretService, korvi_secret_service, SECRET_TYPE_SERVICE)

static GObject* korviSecretServiceConstructor(GType type, guint count,
                                              GObjectConstructParam* params) {
  GObject* object =
      G_OBJECT_CLASS(korvi_secret_service_parent_class)->constructor(type, count, params);
  g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, nullptr);
  return object;
}

static void korvi_secret_service_class_init(KorviSecretServiceClass* klass) {
  G_OBJECT_CLASS(klass)->constructor = korviSecretServiceConstructor;
}

static void korvi_secret_service_init(KorviSecretService*) {}

namespace platform {
namespace {

constexpr const char* kTarget = "default";
constexpr const char* kNoService = "No DBus session or Secret Service provider found";
constexpr std::string_view kSessionAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* kNoEncryptedSession = "the Secret Service offers no encrypted session";

[[noreturn]] void accessFailure(std::string_view reason) {
  throw std::runtime_error("Couldn't access platform secure storage: " + std::string(reason));
}

[[noreturn]] void platformFailure(std::string_view reason) {
  throw std::runtime_error("Platform secure storage failure: " + std::string(reason));
}

// Turns a failure reported by GDBus or libsecret into the store's error texts.
[[noreturn]] void fail(GErrorPtr error) {
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    accessFailure("Secret Service: object locked");
  }
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
       error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER)) {
    platformFailure(kNoService);
  }
  GCharPtr name(g_dbus_error_encode_gerror(error.get()));
  if (g_dbus_error_is_remote_error(error.get()) || error->domain == G_DBUS_ERROR) {
    g_dbus_error_strip_remote_error(error.get());
    platformFailure("D-Bus error: " + std::string(name.get()) + " (" + error->message + ")");
  }
  platformFailure(error->message);
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A list of objects owned with one reference each.
class ObjectList {
 public:
  explicit ObjectList(GList* list) : list_(list) {}
  ~ObjectList() { g_list_free_full(list_, g_object_unref); }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  GList* get() const { return list_; }
  guint size() const { return g_list_length(list_); }

 private:
  GList* list_;
};

HashTablePtr attributesFor(const std::string& key, bool withApplication) {
  HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  auto put = [&](const char* name, std::string_view value) {
    g_hash_table_insert(table.get(), g_strdup(name), g_strndup(value.data(), value.size()));
  };
  put("service", base::kIdentifier);
  put("username", key);
  put("target", kTarget);
  if (withApplication) put("application", kSecretApplication);
  return table;
}

std::string labelFor(const std::string& key) {
  return key + "@" + std::string(base::kIdentifier) + ":" + kTarget + " (" +
         std::string(kSecretApplication) + " " + std::string(base::kVersion) + ")";
}

// One command's own main context, bus connection and service session. Everything GDBus
// schedules for them is dispatched on this context, which only libsecret's blocking calls
// iterate, on this thread.
class Connection {
 public:
  explicit Connection(const std::string& address) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    GError* raw = nullptr;
    GCharPtr busAddress(address.empty()
                            ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw)
                            : g_strdup(address.c_str()));
    if (busAddress) {
      bus_ = adopt(g_dbus_connection_new_for_address_sync(
          busAddress.get(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &raw));
    }
    if (!bus_) {
      g_clear_error(&raw);
      release();
      platformFailure(kNoService);
    }
    // A proxy of our own on our own connection, with an encrypted session opened now. The
    // service's name, path and interface ("org.freedesktop.secrets" at
    // "/org/freedesktop/secrets") are set by libsecret's constructor; giving them here too
    // would leak the first copies.
    service_ = adopt(static_cast<SecretService*>(
        g_initable_new(korvi_secret_service_get_type(), nullptr, &raw, "g-connection", bus_.get(),
                       "flags", SECRET_SERVICE_OPEN_SESSION, nullptr)));
    if (!service_) {
      release();
      fail(GErrorPtr(raw));
    }
    // libsecret falls back to a "plain" session when the service declines the encrypted
    // one; secrets would then cross the bus in the clear, so we refuse to go on.
    const gchar* algorithms = secret_service_get_session_algorithms(service_.get());
    if (!algorithms || std::string_view(algorithms) != kSessionAlgorithm) {
      release();
      platformFailure(kNoEncryptedSession);
    }
  }
  ~Connection() { release(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SecretService* service() const { return service_.get(); }

 private:
  void release() {
    if (!context_) return;
    service_.reset();  // closes the session on the service's side
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    bus_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(std::exchange(context_, nullptr));
  }

  GMainContext* context_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<SecretService> service_;
};

template <typename T>
T* orFail(T* result, GError* raw) {
  if (raw) fail(GErrorPtr(raw));
  return result;
}

void check(gboolean ok, GError* raw) {
  if (raw) fail(GErrorPtr(raw));
  if (!ok) platformFailure("the Secret Service reported failure");
}

// Asks the service to unlock `object`, showing its prompt if it needs one, and waits.
void unlock(SecretService* service, gpointer object) {
  GList single{object, nullptr, nullptr};
  GError* raw = nullptr;
  int unlocked = secret_service_unlock_sync(service, &single, nullptr, nullptr, &raw);
  if (raw) fail(GErrorPtr(raw));
  if (unlocked == 0) accessFailure("Secret Service: unlock prompt was dismissed");
}

// The one item of `key`, unlocked, or null when there is none.
GObjectPtr<SecretItem> lookup(SecretService* service, const std::string& key) {
  auto attributes = attributesFor(key, false);
  GError* raw = nullptr;
  ObjectList items(secret_service_search_sync(service, nullptr, attributes.get(), SECRET_SEARCH_ALL,
                                              nullptr, &raw));
  if (raw) fail(GErrorPtr(raw));
  if (items.size() == 0) return nullptr;
  if (items.size() > 1) {
    std::string paths;
    for (GList* at = items.get(); at; at = at->next) {
      if (!paths.empty()) paths += ", ";
      paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
    }
    throw std::runtime_error("Entry is matched by " + std::to_string(items.size()) +
                             " credentials: " + paths);
  }
  auto item = retain(SECRET_ITEM(items.get()->data));
  if (secret_item_get_locked(item.get())) unlock(service, item.get());
  return item;
}

GObjectPtr<SecretCollection> defaultCollection(SecretService* service) {
  GError* raw = nullptr;
  auto collection =
      adopt(orFail(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                    SECRET_COLLECTION_NONE, nullptr, &raw),
                   raw));
  if (!collection) {
    collection =
        adopt(orFail(secret_collection_create_sync(service, "default", SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_CREATE_NONE, nullptr, &raw),
                     raw));
    if (!collection) platformFailure("the Secret Service created no collection");
  }
  if (secret_collection_get_locked(collection.get())) unlock(service, collection.get());
  return collection;
}

std::optional<std::string> readSecret(const std::string& address, const std::string& key) {
  Connection connection(address);
  auto item = lookup(connection.service(), key);
  if (!item) return std::nullopt;
  GError* raw = nullptr;
  check(secret_item_load_secret_sync(item.get(), nullptr, &raw), raw);
  SecretValuePtr value(secret_item_get_secret(item.get()));
  if (!value) accessFailure("Secret Service: no result found");
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  if (!g_utf8_validate_len(data, length, nullptr)) {
    throw std::runtime_error("Data is not UTF-8 encoded");
  }
  return std::string(data, length);
}

void writeSecret(const std::string& address, const std::string& key, const std::string& text) {
  Connection connection(address);
  SecretValuePtr value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  GError* raw = nullptr;
  if (auto item = lookup(connection.service(), key)) {
    check(secret_item_set_secret_sync(item.get(), value.get(), nullptr, &raw), raw);
    return;
  }
  auto collection = defaultCollection(connection.service());
  auto attributes = attributesFor(key, true);
  auto created = adopt(orFail(
      secret_item_create_sync(collection.get(), nullptr, attributes.get(), labelFor(key).c_str(),
                              value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw),
      raw));
  if (!created) platformFailure("the Secret Service created no item");
}

void removeSecret(const std::string& address, const std::string& key) {
  Connection connection(address);
  auto item = lookup(connection.service(), key);
  if (!item) return;
  GError* raw = nullptr;
  check(secret_item_delete_sync(item.get(), nullptr, &raw), raw);
}

// GLib registers a type that implements interfaces under the lock that also guards class
// initialisation. When the store's thread registered GTask while the main thread was
// initialising a WebKit class that makes a GTask, each waited for the other: the window
// hung at start-up. The types the store's calls use are therefore registered here, on the
// thread that makes the store, before its thread runs anything.
void registerTypesOnThisThread() {
  const GType types[] = {G_TYPE_TASK,       G_TYPE_CANCELLABLE,  G_TYPE_DBUS_CONNECTION,
                         G_TYPE_DBUS_PROXY, SECRET_TYPE_SERVICE, SECRET_TYPE_COLLECTION,
                         SECRET_TYPE_ITEM,  SECRET_TYPE_PROMPT,  korvi_secret_service_get_type()};
  for (GType type : types) g_type_ensure(type);
}

}  // namespace

SecretStore::SecretStore(std::string busAddress) : busAddress_(std::move(busAddress)) {
  registerTypesOnThisThread();
}

base::Task<std::optional<std::string>> SecretStore::getSecret(std::string key) {
  auto job = [address = busAddress_, key = std::move(key)] { return readSecret(address, key); };
  co_return co_await base::runOn(queue_, std::move(job));
}

base::Task<void> SecretStore::setSecret(std::string key, std::string value) {
  auto job = [address = busAddress_, key = std::move(key), value = std::move(value)] {
    writeSecret(address, key, value);
  };
  co_await base::runOn(queue_, std::move(job));
}

base::Task<void> SecretStore::deleteSecret(std::string key) {
  auto job = [address = busAddress_, key = std::move(key)] { removeSecret(address, key); };
  co_await base::runOn(queue_, std::move(job));
}

}  // namespace platform
