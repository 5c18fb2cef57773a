/*
 * Checks each call the page posts, runs the matching handler, and turns events from the core into
 * scripts run in the page. call() refuses in a fixed order (page address, JSON shape, key, command
 * name, argument types) and only then awaits the handler found in commands_. The constructor puts
 * the two event commands in that same table, so subscribing passes the same checks as other calls.
 * Those commands fill and empty subscriptions_, which emit() walks to build one script per
 * matching entry.
 */
#include "host/command_bridge.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "base/random.h"

namespace host {
namespace {

// A character's position is the base-85 digit it stands for: 0 gives '0', 10 gives 'a', 84 gives
// '#'. Reordering it would change every encoded key.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Completes the refusal text after "expected ", so the wording is part of what the page receives.
// checkArgs() does not get here for kAny, because matches() accepts everything for it.
std::string_view expected(ArgType type) {
  switch (type) {
    case ArgType::kString:
      return "a string";
    case ArgType::kNumber:
      return "a number";
    case ArgType::kInteger:
      return "an integer";
    case ArgType::kBoolean:
      return "a boolean";
    case ArgType::kObject:
      return "a map";
    case ArgType::kArray:
      return "a sequence";
    case ArgType::kAny:
      break;
  }
  return "any value";
}

// kNumber takes integers and fractions alike, while kInteger goes by how the number is stored, so
// 1.5 fails it. Null fits kAny alone.
bool matches(ArgType type, const base::Json& value) {
  switch (type) {
    case ArgType::kString:
      return value.is_string();
    case ArgType::kNumber:
      return value.is_number();
    case ArgType::kInteger:
      return value.is_number_integer();
    case ArgType::kBoolean:
      return value.is_boolean();
    case ArgType::kObject:
      return value.is_object();
    case ArgType::kArray:
      return value.is_array();
    case ArgType::kAny:
      break;
  }
  return true;
}

// "boolean `true`", "null", "map": how a value that did not fit is named in the reason.
std::string found(const base::Json& value) {
  if (value.is_null()) return "null";
  if (value.is_object()) return "map";
  if (value.is_array()) return "sequence";
  std::string kind = value.is_string()           ? "string"
                     : value.is_boolean()        ? "boolean"
                     : value.is_number_integer() ? "integer"
                                                 : "floating point";
  // A string is inserted as it is, because dump() would add JSON quotes inside the backquotes.
  // Other scalars use their JSON text, such as integer `2`.
  return kind + " `" + (value.is_string() ? value.get<std::string>() : value.dump()) + "`";
}

// Walks the schema rather than the arguments: the first misfit in schema order is the one
// reported, and keys the schema does not list reach the handler unchecked.
void checkArgs(const std::string& name, const std::vector<ArgSpec>& specs, const base::Json& args) {
  for (const auto& spec : specs) {
    auto it = args.find(spec.key);
    // A null optional argument counts as absent. A null required one goes on to the type check, so
    // it is reported as a wrong type and not as a missing key.
    if (it == args.end() || (!spec.required && it->is_null())) {
      if (spec.required)
        throw std::runtime_error("command " + name + " missing required key " + spec.key);
      continue;
    }
    if (!matches(spec.type, *it)) {
      throw std::runtime_error("invalid args `" + spec.key + "` for command `" + name +
                               "`: invalid type: " + found(*it) + ", expected " +
                               std::string(expected(spec.type)));
    }
  }
}

}  // namespace

bool isBuiltInPage(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.substr(0, kPageOrigin.size()) == kPageOrigin &&
         uri[kPageOrigin.size()] == '/';
}

std::string z85Encode(std::string_view bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85Encode: size is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    // The first byte ends up highest. The cast stops a byte of 0x80 or more from being
    // sign-extended over the bits already gathered.
    for (std::size_t j = 0; j < 4; ++j)
      value = value << 8 | static_cast<unsigned char>(bytes[i + j]);
    std::array<char, 5> group{};
    // Remainders come out lowest digit first, so the group is filled from its end. Five digits are
    // enough because 85^5 exceeds 2^32. For 86 4F D2 6F the digits read 43, 14, 21, 21, 24, which
    // is "Hello".
    for (int j = 4; j >= 0; --j) {
      group[static_cast<std::size_t>(j)] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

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

// Both handlers capture this, which relies on the bridge not being copied. The optional target
// must be a map if given, but listen() does not read it.
CommandBridge::CommandBridge(std::string key) : key_(std::move(key)) {
  registerCommand("plugin:event|listen",
                  {{"event", ArgType::kString},
                   {"target", ArgType::kObject, false},
                   {"handler", ArgType::kInteger}},
                  [this](base::Json args) { return base::ready(listen(args)); });
  registerCommand("plugin:event|unlisten",
                  {{"event", ArgType::kString}, {"eventId", ArgType::kInteger}},
                  [this](base::Json args) { return base::ready(unlisten(args)); });
}

void CommandBridge::registerCommand(std::string name, std::vector<ArgSpec> args,
                                    CommandHandler handler) {
  commands_.insert_or_assign(std::move(name), Command{std::move(args), std::move(handler)});
}

base::Task<base::Json> CommandBridge::call(std::string message, std::string pageUri) {
  // Refusals come before anything of the message is trusted: origin, then key.
  if (!isBuiltInPage(pageUri))
    throw std::runtime_error("bridge call refused: not from the built-in page");
  auto parsed = base::parseJsonText(message);
  if (!parsed.is_object()) throw std::runtime_error("bridge call refused: malformed message");
  auto key = parsed.find("key");
  // The type test must precede get<std::string>(), which throws its own error for a non-string. An
  // absent, mistyped or different key gets one and the same text.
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
  // Absent and null args both become an empty map, so a command without required arguments can be
  // called with just key and cmd.
  if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) args = std::move(*it);
  if (!args.is_object()) {
    throw std::runtime_error("invalid args for command `" + name +
                             "`: expected a map of named arguments");
  }
  checkArgs(name, command->second.args, args);
  // Copy the handler: a command may be re-registered while this call is suspended.
  CommandHandler handler = command->second.handler;
  co_return co_await handler(std::move(args));
}

void CommandBridge::setScriptRunner(std::function<void(const std::string&)> runner) {
  runScript_ = std::move(runner);
}

void CommandBridge::emit(std::string_view event, const base::Json& payload) {
  if (!runScript_) return;
  // Subscriptions are served in id order, oldest first. The runner must not remove the current
  // entry while it is called, since that would invalidate the loop's iterator.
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

// The at() calls rely on checkArgs() having found both keys with the right types. Ids count up and
// are not reused, so a late unlisten cannot hit a newer subscription.
base::Json CommandBridge::listen(const base::Json& args) {
  std::int64_t id = nextSubscription_++;
  subscriptions_.emplace(id, Subscription{args.at("event").get<std::string>(),
                                          args.at("handler").get<std::int64_t>()});
  return id;
}

// Both the id and the event name must match. An unknown id or a different name changes nothing and
// still answers null, so unsubscribing twice is harmless.
base::Json CommandBridge::unlisten(const base::Json& args) {
  auto it = subscriptions_.find(args.at("eventId").get<std::int64_t>());
  if (it != subscriptions_.end() && it->second.event == args.at("event").get<std::string>())
    subscriptions_.erase(it);
  return nullptr;
}

}  // namespace host
