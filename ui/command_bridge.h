// The command bridge between the page and the C++ core.
//
// The page calls named commands with one JSON object of named arguments and gets back a
// JSON result or an error text. A call is accepted only when it carries this run's bridge
// key, comes from the built-in page (the main window's view showing our own scheme) and
// names a registered command; its arguments are decoded into the command's Args record
// (ui/bridge_schema.h) before the handler runs, with the bridge's refusal texts. The
// commands are declared once, in ui/bridge_protocol.h, and each is registered once, with a
// handler that takes its Args and answers its Result. The core's own services (SQL, files,
// dialogs, secrets, updates) are C++ objects that the core calls in-process and are never
// commands.
//
// Core -> page: emit<Event>() delivers a named event with its payload to every subscription
// the page made with "plugin:event|listen".
//
// Page lifetime: when the view commits a new document (a reload, a navigation), the old
// page is gone. pageReplaced() then settles every call still pending with the error
// kPageReplaced (its result, if it comes later, is dropped) and ends every subscription, so
// the new page, which numbers its callbacks from 1 again, never receives the old page's
// events or answers.
//
// The bridge knows nothing of WebKit: MainWindow feeds it the raw message, the view's
// address and a Reply, tells it when a new document is committed, and gives it the
// function that runs a script in the page. Owned by HostApp for the whole run. Interface
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/signal.h"
#include "base/task.h"
#include "ui/bridge_protocol.h"
#include "ui/bridge_schema.h"

namespace ui {

// The scheme and host of the built-in page: "korvi://localhost/index.html".
inline constexpr std::string_view kPageScheme = "korvi";
inline constexpr std::string_view kPageOrigin = "korvi://localhost";

// True for an address of the built-in page ("korvi://localhost/..."), the only page
// that may call commands or receive events.
bool isBuiltInPage(std::string_view uri);

// The name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandlerName = "korvi";

// The error of a call whose page was replaced before the call was answered.
inline constexpr std::string_view kPageReplaced = "bridge call ended: the page was replaced";

// 16 random bytes from the operating system, Z85-encoded: 20 characters. Throws
// std::runtime_error("unable to generate random bytes from the operating system: ...").
std::string newBridgeKey();

// Z85 encoding (4-byte groups, big-endian, 5 characters each). The size must be a
// multiple of 4.
std::string z85Encode(std::string_view bytes);

// Where one call's answer goes: exactly one of the two is called, once.
struct Reply {
  std::function<void(const base::Json& result)> resolve;
  std::function<void(const std::string& error)> reject;
};

class CommandBridge {
 public:
  explicit CommandBridge(std::string key);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  const std::string& key() const { return key_; }

  // Makes command C callable by the page. The handler receives the decoded arguments and
  // answers C's result as a base::Task<Result>; a command whose result is null may instead
  // answer base::Task<void> (null once it completes) or nothing at all (null at once, the
  // handler having run to its end). A thrown exception's text is the page's error. Each
  // command is registered at most once (std::logic_error otherwise).
  template <PageCommand C, typename Handler>
  void handle(Handler handler) {
    using Args = typename C::Args;
    using Result = typename C::Result;
    using Returned = std::invoke_result_t<Handler&, Args>;
    static_assert(std::is_same_v<Returned, base::Task<Result>> ||
                      (std::is_same_v<Result, std::nullptr_t> &&
                       (std::is_void_v<Returned> || std::is_same_v<Returned, base::Task<void>>)),
                  "a handler takes the command's Args and answers base::Task<Result> (or, for a "
                  "null result, base::Task<void> or nothing)");
    addCommand(C::kName, [handler = std::move(handler)](const base::Json& json) mutable {
      Args args = decodeArgs<Args>(C::kName, json);
      if constexpr (std::is_void_v<Returned>) {
        handler(std::move(args));
        return answer<Result>(base::ready(nullptr));
      } else if constexpr (std::is_same_v<Returned, base::Task<void>>) {
        return answerNull(handler(std::move(args)));
      } else {
        return answer<Result>(handler(std::move(args)));
      }
    });
  }

  // One call from the page: `message` is the JSON text the page posted, {"key", "cmd",
  // "args"}; `pageUri` is the address the sending view shows. Completes with the
  // command's result, or throws with the error text for the page.
  base::Task<base::Json> call(std::string message, std::string pageUri);

  // call(), answered through `reply` when it completes, unless the page is replaced first.
  void dispatch(std::string message, std::string pageUri, Reply reply);

  // The view committed a new document: see "Page lifetime" above. Listeners of
  // onPageReplaced() run after the old page's calls and subscriptions have ended.
  void pageReplaced();
  base::Subscription onPageReplaced(std::function<void()> listener) {
    return replaced_.subscribe(std::move(listener));
  }

  // How scripts reach the page (set by MainWindow once its view exists). Until then
  // events are dropped: no page, no subscriber.
  void setScriptRunner(std::function<void(const std::string& script)> runner);

  // Sends event E with `payload` to every subscription of E's name.
  template <PageEvent E>
  void emit(const typename E::Payload& payload) {
    emitJson(E::kName, encodeValue(payload));
  }

 private:
  using RawHandler = std::function<base::Task<base::Json>(const base::Json& args)>;
  struct Subscription {
    std::string event;
    std::int64_t handler = 0;  // the page's callback number
  };
  using PendingCalls = std::map<std::uint64_t, Reply>;

  // Awaits a handler's task (already made, so a refusal of the arguments is thrown before
  // any handler runs) and encodes its result.
  template <typename Result>
  static base::Task<base::Json> answer(base::Task<Result> work) {
    co_return encodeValue(co_await std::move(work));
  }
  static base::Task<base::Json> answerNull(base::Task<void> work) {
    co_await std::move(work);
    co_return nullptr;
  }

  void addCommand(std::string_view name, RawHandler handler);
  void emitJson(std::string_view event, const base::Json& payload);
  static base::Task<void> settle(std::weak_ptr<PendingCalls> calls, std::uint64_t id,
                                 base::Task<base::Json> work);

  std::string key_;
  std::map<std::string, RawHandler, std::less<>> commands_;
  std::map<std::int64_t, Subscription> subscriptions_;
  std::int64_t nextSubscription_ = 1;
  std::shared_ptr<PendingCalls> pending_ = std::make_shared<PendingCalls>();
  std::uint64_t nextCall_ = 1;
  std::function<void(const std::string&)> runScript_;
  base::Signal<> replaced_{"page replaced"};
};

}  // namespace ui
