/*
 * Carries calls from the page to registered command handlers and events back to the page. A
 * message enters through dispatch(), which files its reply under a fresh number and starts call();
 * that checks the sender and the key, looks the command up and runs it. settle() then answers the
 * filed reply, unless pageReplaced() has already rejected it. Events go the other way: the page
 * subscribes with the listen command, and emitJson() runs one script for each matching
 * subscription.
 */
#include "ui/command_bridge.h"

#include <array>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/random.h"
#include "base/runtime.h"

namespace ui {
namespace {

// A character's index is the value of its digit, so the order must match the one the reader of the
// text uses.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

// Names a value's type for error messages, with the content for scalars: 5 gives integer `5`. A
// string is shown without JSON quotes or escapes; maps and sequences are named only.
std::string describeJsonValue(const base::Json& value) {
  if (value.is_null()) return "null";
  if (value.is_object()) return "map";
  if (value.is_array()) return "sequence";
  std::string kind = value.is_string()           ? "string"
                     : value.is_boolean()        ? "boolean"
                     : value.is_number_integer() ? "integer"
                                                 : "floating point";
  return kind + " `" + (value.is_string() ? value.get<std::string>() : value.dump()) + "`";
}

// The slash must follow the origin directly. Without that check a longer host name beginning with
// the same text would pass; the bare origin is refused too.
bool isBuiltInPage(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.substr(0, kPageOrigin.size()) == kPageOrigin &&
         uri[kPageOrigin.size()] == '/';
}

// Reads each four bytes as one big-endian number and writes it as five base-85 digits, highest
// first. Five are enough because 85^5 exceeds 2^32. The bytes 0, 0, 0, 86 give "00011", as 86 = 1
// * 85 + 1.
std::string z85Encode(std::string_view bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85Encode: size is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // bits already collected.
    for (std::size_t j = 0; j < 4; ++j)
      value = value << 8 | static_cast<unsigned char>(bytes[i + j]);
    std::array<char, 5> group{};
    for (int j = 4; j >= 0; --j) {
      group[static_cast<std::size_t>(j)] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

// 16 random bytes become a key of 20 characters. A failing source throws, so no key is made from
// the zeroed buffer.
std::string newBridgeKey() {
  std::array<std::byte, 16> raw{};
  try {
    base::randomBytes(raw);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        std::string("unable to generate random bytes from the operating system: ") + e.what());
  }
  return z85Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// Both handlers capture this, so the bridge must stay at its address while they can run. Listening
// returns a new number, which unlistening must give back with the same event name; a pair that
// does not match changes nothing and still succeeds.
CommandBridge::CommandBridge(std::string key) : key_(std::move(key)) {
  handle<ListenCommand>([this](ListenCommand::Args args) {
    const std::int64_t id = nextSubscription_++;
    subscriptions_.emplace(id, Subscription{std::move(args.event), args.handler});
    return base::ready(id);
  });
  handle<UnlistenCommand>([this](const UnlistenCommand::Args& args) {
    auto it = subscriptions_.find(args.eventId);
    if (it != subscriptions_.end() && it->second.event == args.event) subscriptions_.erase(it);
    return base::ready(nullptr);
  });
}

// A second handler under a taken name is not stored: the first stays and the caller gets a
// logic_error.
void CommandBridge::addCommand(std::string_view name, RawHandler handler) {
  if (!commands_.emplace(std::string(name), std::move(handler)).second) {
    throw std::logic_error("command " + std::string(name) + " registered twice");
  }
}

base::Task<base::Json> CommandBridge::call(std::string message, std::string pageUri) {
  // Refusals come before anything of the message is trusted: origin, then key.
  if (!isBuiltInPage(pageUri))
    throw std::runtime_error("bridge call refused: not from the built-in page");
  auto parsed = base::parseWholeJson(message);
  if (!parsed.is_object()) throw std::runtime_error("bridge call refused: malformed message");
  auto key = parsed.find("key");
  if (key == parsed.end() || !key->is_string() || key->get<std::string>() != key_) {
    throw std::runtime_error("bridge call refused: missing or wrong bridge key");
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string())
    throw std::runtime_error("bridge call refused: malformed message");
  std::string name = cmd->get<std::string>();

  auto command = commands_.find(name);
  if (command == commands_.end()) {
    // The refusal reaches the page as a C string: a NUL in the name would end it there.
    std::string shown;
    for (char c : name) {
      if (c == '\0') {
        shown += "\\u0000";
      } else {
        shown += c;
      }
    }
    throw std::runtime_error("Command " + shown + " not allowed by ACL");
  }

  base::Json args = base::Json::object();
  // Missing and null arguments both count as an empty map; any other value that is not an object
  // is refused below.
  if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) args = std::move(*it);
  if (!args.is_object()) {
    throw std::runtime_error("invalid args for command `" + name +
                             "`: expected a map of named arguments");
  }
  // The handler lives in this frame until its task is done, whatever happens to the table.
  RawHandler handler = command->second;
  co_return co_await handler(args);
}

// The reply is filed before the work starts, because a command that is ready at once may be
// settled during spawn.
void CommandBridge::dispatch(std::string message, std::string pageUri, Reply reply) {
  const std::uint64_t id = nextCall_++;
  pending_->emplace(id, std::move(reply));
  base::spawn(settle(pending_, id, call(std::move(message), std::move(pageUri))),
              "[korvi] bridge call");
}

// Uses no member of the bridge and holds the table weakly, so a command that outlives the bridge
// simply drops its answer.
base::Task<void> CommandBridge::settle(std::weak_ptr<PendingCalls> calls, std::uint64_t id,
                                       base::Task<base::Json> work) {
  std::optional<base::Json> result;
  std::string error;
  try {
    result = co_await std::move(work);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  auto pending = calls.lock();
  if (!pending) co_return;
  auto it = pending->find(id);
  if (it == pending->end()) co_return;  // settled already: its page was replaced
  // The reply is taken out of the table before it is called, so that nothing run by it can find
  // and answer it a second time.
  Reply reply = std::move(it->second);
  pending->erase(it);
  if (result) {
    reply.resolve(*result);
  } else {
    reply.reject(error);
  }
}

// The table is emptied before the replies are rejected. Commands still running are not stopped;
// their settle() finds no entry and returns.
void CommandBridge::pageReplaced() {
  subscriptions_.clear();
  PendingCalls settled = std::exchange(*pending_, {});
  for (auto& [id, reply] : settled) reply.reject(std::string(kPageReplaced));
  replaced_.emit();
}

void CommandBridge::setScriptRunner(std::function<void(const std::string&)> runner) {
  runScript_ = std::move(runner);
}

// Without a script runner the event is dropped, not kept for later. Each matching subscription
// gets its own script, with its own id in the record.
void CommandBridge::emitJson(std::string_view event, const base::Json& payload) {
  if (!runScript_) return;
  for (const auto& [id, subscription] : subscriptions_) {
    if (subscription.event != event) continue;
    base::Json record = {{"event", subscription.event}, {"id", id}, {"payload", payload}};
    // ASCII-only JSON is a valid script expression whatever the payload holds; bytes that
    // are not UTF-8 become U+FFFD instead of throwing out of a GTK signal handler.
    runScript_("window.__korviEvents&&window.__korviEvents.deliver(" +
               std::to_string(subscription.handler) + "," +
               record.dump(-1, ' ', true, base::Json::error_handler_t::replace) + ");");
  }
}

}  // namespace ui
