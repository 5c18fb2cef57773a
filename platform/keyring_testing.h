// PrivateKeyring: a session bus of the test's own, with or without a Secret Service on it.
//
// The bus is a dbus-daemon whose configuration activates no service, so a bus made without
// the service stays without one. With the service, a gnome-keyring-daemon (secrets only)
// runs on it, unlocked, its keyrings in a temporary directory; it offers the "login"
// collection (the default) and the in-memory "session" collection. Both processes end with
// the object. Independent of the environment's own session bus, so tests may run in parallel.
//
// For tests; one thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_dir.h"

namespace platform {

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string output;
};

class PrivateKeyring {
 public:
  enum class Service { kRunning, kAbsent };
  explicit PrivateKeyring(Service service = Service::kRunning);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  const std::string& address() const { return address_; }

  // Runs `secret-tool {args}` against this bus with `input` on its standard input.
  ProcessResult secretTool(const std::vector<std::string>& args,
                           const std::string& input = {}) const;

  // The object paths of the items whose attributes include all of `attributes`
  // (name, value, name, value, ...), from every collection.
  std::vector<std::string> itemPaths(const std::vector<std::string>& attributes) const;

  // Locks the collection at `path` through the service's Lock method. The bus has no
  // prompter, so unlocking it again fails as a dismissed prompt.
  void lockCollection(const std::string& path) const;

 private:
  void start(Service service);
  void stopProcesses();

  base::TempDir dir_{"korvi-keyring"};
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace platform
