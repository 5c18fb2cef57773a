/*
 * Runs a private message bus and, on request, a keyring daemon on it, as child processes whose
 * files live in a temporary directory. start() writes the bus configuration, launches the bus,
 * reads its address from a pipe, and only then launches the keyring daemon with that address and
 * waits for its bus name. The query methods open a short-lived connection of their own for each
 * call, while secretTool() runs a child process against the same address. Children are not reaped
 * by GLib, so the code that starts one must also wait for it.
 */
#include "platform/keyring_testing.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "platform/gobject_ptr.h"

extern char** environ;

namespace platform {
namespace {

// start() puts the temporary directory in place of @DIR@. With unix:dir the daemon picks the
// socket's name itself, so the address has to be read from its output.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The descriptors are this process's ends of the child's standard input and output. Whoever calls
// spawn() closes both and waits for the pid.
struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

// The environment of this process with `overrides` laid over it.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  // The map leaves one entry per name, so an override replaces the inherited value: HOME=/home/a
  // with HOME set to /tmp/x gives only HOME=/tmp/x. Splitting at the first '=' keeps later ones in
  // the value.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  // The arrays borrow the strings' memory and end in a null pointer, as exec requires. The strings
  // outlive the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  Spawned child;
  GError* raw = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for our own waitpid(). The program is looked
  // up on the PATH of the environment passed in.
  if (!g_spawn_async_with_pipes(
          nullptr, args.data(), envp.data(),
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &child.pid, &child.in, &child.out, nullptr, &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error("cannot start " + argv[0] + ": " + error->message);
  }
  return child;
}

void writeAndClose(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // A pipe may take only part of the text, so what was written is dropped from the front and the
    // rest is tried again: 4 of 10 bytes leaves 6. Closing afterwards gives the child its end of
    // input.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Reads up to the first newline (or the end), for the daemons' readiness lines.
std::string readLine(int fd) {
  // Reading byte by byte stops right after the newline and does not wait for a daemon that keeps
  // its output open.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The loop ends once no process holds the write end any more, normally when the child exits.
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void stop(pid_t pid) {
  // A pid of -1 means nothing was started. Passed to kill() it would signal every process the user
  // may signal, and 0 would signal our own group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waiting leaves no zombie and ensures the process has gone before its directory is removed.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A main context of its own, thread-default while the object lives, so that nothing the
// fixture's bus connections schedule reaches the test's own loop.
class ScopedContext {
 public:
  ScopedContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ScopedContext() {
    // Runs what is already pending, without blocking, before the context is given up.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

GObjectPtr<GDBusConnection> connect(const std::string& address) {
  GError* raw = nullptr;
  auto bus = adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  if (!bus) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("cannot reach the test bus: ") + error->message);
  }
  return bus;
}

// Waits, without polling, until `name` has an owner on the bus at `address`.
void awaitName(const std::string& address, const char* name) {
  // This must come before connect(), since GDBus delivers callbacks to the context that is
  // thread-default when the watch is set up.
  ScopedContext context;
  auto bus = connect(address);
  bool appeared = false;
  bool timedOut = false;
  // The watch also reports a name that already has an owner, so a daemon that was quicker than
  // this call is not missed. Callbacks run only inside the iteration below, on this thread, so
  // plain flags are enough.
  guint watch = g_bus_watch_name_on_connection(
      bus.get(), name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      nullptr, &appeared, nullptr);
  // The blocking iteration needs something to wake it if the name never appears. The source is
  // attached to this private context, because g_timeout_add_seconds() would use the global default
  // one.
  GSource* timeout = g_timeout_source_new_seconds(20);
  g_source_set_callback(
      timeout,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timeout, context.get());
  while (!appeared && !timedOut) g_main_context_iteration(context.get(), TRUE);
  // Harmless if the timer has already fired, as our own reference keeps the source alive until the
  // unref.
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_bus_unwatch_name(watch);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!appeared) throw std::runtime_error(std::string(name) + " did not appear on the test bus");
}

}  // namespace

PrivateKeyring::PrivateKeyring(Service service) {
  try {
    // A constructor that throws never gets its destructor run, so processes already started must
    // be stopped here.
    start(service);
  } catch (...) {
    stopProcesses();  // the members, the directory among them, go with the unwinding
    throw;
  }
}

void PrivateKeyring::start(Service service) {
  const std::filesystem::path& dir = dir_.path();
  std::string config = kBusConfig;
  // 5 is the length of "@DIR@".
  config.replace(config.find("@DIR@"), 5, dir.string());
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // reads the file.
  std::ofstream(dir / "bus.conf") << config;

  auto env = environmentWith({});
  // With --nofork the spawned pid stays the daemon's own, so stop() reaches the right process. The
  // address is printed on descriptor 1, the pipe read below.
  auto bus = spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                    "--print-address=1"},
                   env);
  // Stored before anything below can throw, so that stopProcesses() finds it.
  bus_ = bus.pid;
  ::close(bus.in);
  address_ = readLine(bus.out);
  ::close(bus.out);
  if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
  if (service == Service::kAbsent) return;

  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  // With --unlock the daemon reads the password from standard input up to its end, so the pipe
  // must be closed after writing. The directories keep it away from the user's own keyrings.
  auto keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       environmentWith({{"DBUS_SESSION_BUS_ADDRESS", address_},
                                        {"HOME", dir.string()},
                                        {"XDG_DATA_HOME", (dir / "data").string()},
                                        {"XDG_RUNTIME_DIR", (dir / "run").string()}}));
  keyring_ = keyring.pid;
  writeAndClose(keyring.in, "korvi-test");
  readLine(keyring.out);  // its environment line, printed once it runs; then it writes no more
  ::close(keyring.out);
  // The line read above does not prove that the name is owned yet, and clients need the name.
  awaitName(address_, "org.freedesktop.secrets");
}

PrivateKeyring::~PrivateKeyring() {
  stopProcesses();
}

void PrivateKeyring::stopProcesses() {
  // The keyring daemon goes first, while its bus still runs. Resetting both pids makes a second
  // call do nothing.
  stop(keyring_);
  stop(bus_);
  keyring_ = bus_ = -1;
}

ProcessResult PrivateKeyring::secretTool(const std::vector<std::string>& args,
                                         const std::string& input) const {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = spawn(argv, environmentWith({{"DBUS_SESSION_BUS_ADDRESS", address_}}));
  writeAndClose(child.in, input);
  ProcessResult result;
  // Output is drained before waiting, because a child blocked on a full pipe would never exit.
  result.output = readAll(child.out);
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> PrivateKeyring::itemPaths(
    const std::vector<std::string>& attributes) const {
  ScopedContext context;
  auto bus = connect(address_);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  // Takes whole pairs only: with three strings, i = 0 is used and i = 2 fails the test, so a name
  // without a value is ignored.
  for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
    g_variant_builder_add(&builder, "{ss}", attributes[i].c_str(), attributes[i + 1].c_str());
  }
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &builder),
      G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  // Closed before the reply is checked, so the failure path closes it too. The reply stays valid
  // without the connection.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("SearchItems failed: ") + error->message);
  }
  std::vector<std::string> paths;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  g_variant_get(reply, "(aoao)", &unlocked, &locked);
  // Unlocked items come first, then locked ones. "&o" lends a pointer into the reply, so each path
  // is copied before the reply is released.
  for (GVariantIter* list : {unlocked, locked}) {
    const gchar* path = nullptr;
    while (g_variant_iter_next(list, "&o", &path)) paths.emplace_back(path);
    g_variant_iter_free(list);
  }
  g_variant_unref(reply);
  return paths;
}

void PrivateKeyring::lockCollection(const std::string& path) const {
  ScopedContext context;
  auto bus = connect(address_);
  const gchar* paths[] = {path.c_str()};
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), G_VARIANT_TYPE("(aoo)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("Lock failed: ") + error->message);
  }
  g_variant_unref(reply);
}

}  // namespace platform
