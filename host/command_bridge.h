// The command bridge between the page and the C++ core.
//
// The page calls named commands with one JSON object of named arguments and gets back a
// JSON result or an error text. A call is accepted only when it carries this run's bridge
// key, comes from the built-in page (the main window's view showing our own scheme) and
// names a registered command; its arguments are checked against the command's schema
// before the handler runs. The commands registered here are exactly what the page may
// call: the core's own services (SQL, files, dialogs, secrets, updates) are C++ objects
// that the core calls in-process and are never registered.
//
// Host -> page: emit() delivers a named event with a JSON payload to every subscription
// the page made with "plugin:event|listen".
//
// The bridge does not know about WebKit: MainWindow feeds it the raw message and the
// view's address, and gives it the function that runs a script in the page.
// Owned by HostApp for the whole run. Interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/task.h"

namespace host {

// The scheme and host of the built-in page: "korvi://localhost/index.html".
inline constexpr std::string_view kPageScheme = "korvi";
inline constexpr std::string_view kPageOrigin = "korvi://localhost";

// True for an address of the built-in page ("korvi://localhost/..."), the only page
// that may call commands or receive events.
bool isBuiltInPage(std::string_view uri);

// The name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandlerName = "korvi";

enum class ArgType { kString, kNumber, kInteger, kBoolean, kObject, kArray, kAny };

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::kAny;
  bool required = true;
};

// Receives the arguments as the page sent them, already checked against the schema.
// Throws (std::exception) with the text the page is to receive.
using CommandHandler = std::function<base::Task<base::Json>(base::Json args)>;

// 16 random bytes from the operating system, Z85-encoded: 20 characters. Throws
// std::runtime_error("unable to generate random bytes from the operating system: ...").
std::string newBridgeKey();

// Z85 encoding (4-byte groups, big-endian, 5 characters each). The size must be a
// multiple of 4.
std::string z85Encode(std::string_view bytes);

class CommandBridge {
 public:
  explicit CommandBridge(std::string key);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  const std::string& key() const { return key_; }

  // Adds a command the page may call. Registering a name twice replaces the first.
  void registerCommand(std::string name, std::vector<ArgSpec> args, CommandHandler handler);

  // One call from the page: `message` is the JSON text the page posted, {"key", "cmd",
  // "args"}; `pageUri` is the address the sending view shows. Completes with the
  // command's result, or throws with the error text for the page.
  base::Task<base::Json> call(std::string message, std::string pageUri);

  // How scripts reach the page (set by MainWindow once its view exists). Until then
  // events are dropped: no page, no subscriber.
  void setScriptRunner(std::function<void(const std::string& script)> runner);

  // Sends `event` with `payload` to every subscription of that event name.
  void emit(std::string_view event, const base::Json& payload);

 private:
  struct Command {
    std::vector<ArgSpec> args;
    CommandHandler handler;
  };
  struct Subscription {
    std::string event;
    std::int64_t handler = 0;  // the page's callback number
  };

  base::Json listen(const base::Json& args);
  base::Json unlisten(const base::Json& args);

  std::string key_;
  std::map<std::string, Command, std::less<>> commands_;
  std::map<std::int64_t, Subscription> subscriptions_;
  std::int64_t nextSubscription_ = 1;
  std::function<void(const std::string&)> runScript_;
};

}  // namespace host
