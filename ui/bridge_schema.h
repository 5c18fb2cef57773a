// Typed values on the bridge: how a command's arguments are decoded from the JSON object the
// page sent, how results and event payloads are encoded, and how each type is spelled in the
// page's TypeScript (ui/bridge_protocol.ts is generated from these).
//
// A record (a command's arguments, an event's payload) names its fields once, as a tuple of
// field(key, &Record::member) returned by a static fields() function, or by a
// specialisation of JsonFields for a record defined elsewhere. Field types: std::string,
// bool, std::int64_t, double, JsonObject (any JSON object, passed through), base::Json (any
// value), base::Choice (as its text), a record, and std::optional or std::vector of any of
// these.
//
// Decoding checks the fields in their order and fails with the bridge's texts:
//   "command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: invalid type: {found}, expected {expected}"
// An optional field may be absent or null. Keys the record does not name are ignored.
// Encoding writes every field, an empty optional as null.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/named_enum.h"

namespace ui {

// Any JSON object, passed through as the page sent it.
struct JsonObject {
  base::Json value = base::Json::object();
};

template <typename Record, typename T>
struct Field {
  std::string_view key;
  T Record::*member;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member) {
  return {key, member};
}

// The fields of `Record`: its static fields(), unless specialised.
template <typename Record>
struct JsonFields {};

template <typename Record>
requires requires {
  Record::fields();
}
struct JsonFields<Record> {
  static constexpr auto get() { return Record::fields(); }
};

template <typename T>
concept JsonRecord = requires {
  JsonFields<T>::get();
};

// The arguments of a command that takes none.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// "boolean `true`", "null", "map": how a value that did not fit is named in the refusal.
std::string describeJsonValue(const base::Json& value);

// The scalar types: what the JSON must be, how a refusal names it, how TypeScript spells it.
template <typename T>
struct JsonType;

template <>
struct JsonType<std::string> {
  static constexpr std::string_view kExpected = "a string";
  static constexpr std::string_view kTypeScript = "string";
  static bool matches(const base::Json& v) { return v.is_string(); }
  static std::string read(const base::Json& v) { return v.get<std::string>(); }
};

template <>
struct JsonType<bool> {
  static constexpr std::string_view kExpected = "a boolean";
  static constexpr std::string_view kTypeScript = "boolean";
  static bool matches(const base::Json& v) { return v.is_boolean(); }
  static bool read(const base::Json& v) { return v.get<bool>(); }
};

template <>
struct JsonType<std::int64_t> {
  static constexpr std::string_view kExpected = "an integer";
  static constexpr std::string_view kTypeScript = "number";
  static bool matches(const base::Json& v) { return v.is_number_integer(); }
  static std::int64_t read(const base::Json& v) { return v.get<std::int64_t>(); }
};

template <>
struct JsonType<double> {
  static constexpr std::string_view kExpected = "a number";
  static constexpr std::string_view kTypeScript = "number";
  static bool matches(const base::Json& v) { return v.is_number(); }
  static double read(const base::Json& v) { return v.get<double>(); }
};

template <>
struct JsonType<JsonObject> {
  static constexpr std::string_view kExpected = "a map";
  static constexpr std::string_view kTypeScript = "{ [key: string]: Json }";
  static bool matches(const base::Json& v) { return v.is_object(); }
  static JsonObject read(const base::Json& v) { return JsonObject{v}; }
};

template <>
struct JsonType<base::Json> {
  static constexpr std::string_view kExpected = "any value";
  static constexpr std::string_view kTypeScript = "Json";
  static bool matches(const base::Json&) { return true; }
  static base::Json read(const base::Json& v) { return v; }
};

template <>
struct JsonType<std::nullptr_t> {
  static constexpr std::string_view kTypeScript = "null";
};

// A value of a closed set that may hold a text outside it (base/named_enum.h): its text, a
// string to the page, as stored.
template <base::NamedEnum E>
struct JsonType<base::Choice<E>> {
  static constexpr std::string_view kExpected = "a string";
  static constexpr std::string_view kTypeScript = "string";
  static bool matches(const base::Json& v) { return v.is_string(); }
  static base::Choice<E> read(const base::Json& v) {
    return base::Choice<E>::fromText(v.get<std::string>());
  }
  static base::Json write(const base::Choice<E>& value) { return std::string(value.text()); }
};

template <JsonRecord Args>
Args decodeArgs(std::string_view command, const base::Json& args);

[[noreturn]] inline void refuseType(std::string_view command, std::string_view key,
                                    const base::Json& value, std::string_view expected) {
  throw std::runtime_error("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command) + "`: invalid type: " + describeJsonValue(value) +
                           ", expected " + std::string(expected));
}

// One value of type T from `value`, the refusal naming `key` and `command`. The elements of
// a list are refused under the list's key; the fields of a nested record under their own.
template <typename T>
T decodeValue(std::string_view command, std::string_view key, const base::Json& value) {
  if constexpr (IsVector<T>::value) {
    if (!value.is_array()) refuseType(command, key, value, "a sequence");
    T out;
    out.reserve(value.size());
    for (const auto& element : value)
      out.push_back(decodeValue<typename T::value_type>(command, key, element));
    return out;
  } else if constexpr (JsonRecord<T>) {
    if (!value.is_object()) refuseType(command, key, value, "a map");
    return decodeArgs<T>(command, value);
  } else {
    if (!JsonType<T>::matches(value)) refuseType(command, key, value, JsonType<T>::kExpected);
    return JsonType<T>::read(value);
  }
}

// A command's arguments, decoded field by field in the record's order.
template <JsonRecord Args>
Args decodeArgs(std::string_view command, const base::Json& args) {
  Args decoded{};
  auto one = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(decoded.*f.member)>;
    auto it = args.find(std::string(f.key));
    if constexpr (IsOptional<T>::value) {
      if (it == args.end() || it->is_null()) return;
      decoded.*f.member = decodeValue<typename T::value_type>(command, f.key, *it);
    } else {
      if (it == args.end()) {
        throw std::runtime_error("command " + std::string(command) + " missing required key " +
                                 std::string(f.key));
      }
      decoded.*f.member = decodeValue<T>(command, f.key, *it);
    }
  };
  std::apply([&](const auto&... fields) { (one(fields), ...); }, JsonFields<Args>::get());
  return decoded;
}

template <typename T>
base::Json encodeValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? encodeValue(*value) : base::Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    base::Json array = base::Json::array();
    for (const auto& element : value) array.push_back(encodeValue(element));
    return array;
  } else if constexpr (JsonRecord<T>) {
    base::Json object = base::Json::object();
    std::apply(
        [&](const auto&... f) {
          ((object[std::string(f.key)] = encodeValue(value.*f.member)), ...);
        },
        JsonFields<T>::get());
    return object;
  } else if constexpr (std::is_same_v<T, JsonObject>) {
    return value.value;
  } else if constexpr (requires { JsonType<T>::write(value); }) {
    return JsonType<T>::write(value);
  } else {
    return base::Json(value);
  }
}

// How the page's TypeScript spells T. In `argument` position an optional field may be left
// out ("key?: T"); in a result or payload it is always present, null when empty.
enum class TypeScriptUse { kArgument, kValue };

template <typename T>
std::string typeScriptType(TypeScriptUse use = TypeScriptUse::kValue);

template <JsonRecord Record>
std::string typeScriptRecord(TypeScriptUse use) {
  std::string out = "{";
  bool first = true;
  auto one = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(std::declval<Record&>().*f.member)>;
    out += first ? " " : "; ";
    first = false;
    out += std::string(f.key);
    if constexpr (IsOptional<T>::value) {
      out += use == TypeScriptUse::kArgument ? "?: " : ": ";
      out += typeScriptType<typename T::value_type>(use) + " | null";
    } else {
      out += ": " + typeScriptType<T>(use);
    }
  };
  std::apply([&](const auto&... fields) { (one(fields), ...); }, JsonFields<Record>::get());
  return first ? "Record<string, never>" : out + " }";
}

template <typename T>
std::string typeScriptType(TypeScriptUse use) {
  if constexpr (IsVector<T>::value) {
    std::string element = typeScriptType<typename T::value_type>(use);
    if constexpr (IsOptional<typename T::value_type>::value) element = "(" + element + ")";
    return element + "[]";
  } else if constexpr (IsOptional<T>::value) {
    return typeScriptType<typename T::value_type>(use) + " | null";
  } else if constexpr (JsonRecord<T>) {
    return typeScriptRecord<T>(use);
  } else {
    return std::string(JsonType<T>::kTypeScript);
  }
}

}  // namespace ui
