// SecretStore: the provider keys in the desktop's Secret Service, through libsecret.
//
// An entry is the one item whose attributes `service` = "com.korvi.app", `username` = the
// key and `target` = "default" match, searched across every collection, locked items
// included. Items we create also carry `application` = kSecretApplication (not used to
// find them, so items stored by other programs with the same three attributes are ours too)
// and the label "{key}@com.korvi.app:default ({application} {version})"; the secret is the
// value's UTF-8 bytes, content type "text/plain". New items go to the collection behind the
// "default" alias, created (labelled "default") when the service has none.
//
// Every call opens its own bus connection and its own encrypted session
// ("dh-ietf1024-sha256-aes128-cbc-pkcs7"; a service that offers only a plain session fails
// the call, so no secret crosses the bus in the clear) and closes both before it answers; nothing
// is kept between calls, and nothing is shared with libsecret's process-wide default service, so
// the bus may change between calls.
//
// Threads: the three calls are made on the interface thread and return at once; the work
// runs on the store's own single worker thread, one call after another in the order they
// were made, so calls never overlap and an unlock prompt never freezes the window. Each call
// runs inside a main context of its own on that thread, so no GDBus callback reaches the
// interface thread. The store must outlive the calls made on it.
//
// Failures throw std::runtime_error with the user-facing texts: "Couldn't access platform
// secure storage: {reason}", "Platform secure storage failure: {reason}", "Entry is matched
// by {count} credentials: {items}" (items: the matching items' object paths), and "Data is
// not UTF-8 encoded". No text ever holds a secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "base/secrets.h"

namespace platform {

inline constexpr std::string_view kSecretApplication = "korvi-secret-store";

class SecretStore : public base::Secrets {
 public:
  // `busAddress`: the D-Bus address to reach the service on; empty means the session bus
  // named by the environment at the time of each call.
  explicit SecretStore(std::string busAddress = {});

  base::Task<std::optional<std::string>> getSecret(std::string key) override;
  base::Task<void> setSecret(std::string key, std::string value) override;
  base::Task<void> deleteSecret(std::string key) override;

 private:
  std::string busAddress_;
  base::WorkerPool queue_{1};
};

}  // namespace platform
