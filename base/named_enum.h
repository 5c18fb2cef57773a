// Closed sets of texts as enums. The enum of such a set declares, in its own namespace,
//
//   constexpr std::array<base::EnumName<E>, N> enumNames(E);
//
// listing each value with its text; argument-dependent lookup finds it, so enumName,
// enumNamed and Choice serve every such enum.
//
// Text enters the program as text (a stored record, a database row, a file, a bridge
// argument, the command line) and is read into the enum there, once; everything past that
// point compares enum values. Where a stored text may lie outside the set (a record edited
// by hand, a file or a database written by another version), a Choice keeps it as it was
// read: it equals no value of the set, each reader treats it as its own rule for an
// unknown value says, and it is written back unchanged, so reading and writing a record
// again never alters what is stored.
//
// Plain values; any thread.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

template <typename E>
struct EnumName {
  E value;
  std::string_view name;
};

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) {
  enumNames(value);
};

// The text of `value`.
template <NamedEnum E>
constexpr std::string_view enumName(E value) {
  for (const auto& entry : enumNames(value)) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// The value whose text is `text`, or nothing.
template <NamedEnum E>
constexpr std::optional<E> enumNamed(std::string_view text) {
  for (const auto& entry : enumNames(E{})) {
    if (entry.name == text) return entry.value;
  }
  return std::nullopt;
}

// A value of the set, or a text outside it kept as read.
template <NamedEnum E>
class Choice {
 public:
  Choice(E value) : value_(value) {}  // NOLINT(google-explicit-constructor): a value is a choice

  static Choice fromText(std::string_view text) {
    Choice choice(E{});
    choice.value_ = enumNamed<E>(text);
    if (!choice.value_) choice.unknown_ = std::string(text);
    return choice;
  }

  // The value, or nothing for a text outside the set.
  std::optional<E> known() const { return value_; }
  // The value's text, or the unknown text as it was read.
  std::string_view text() const { return value_ ? enumName(*value_) : std::string_view(unknown_); }

  friend bool operator==(const Choice&, const Choice&) = default;
  friend bool operator==(const Choice& choice, E value) { return choice.value_ == value; }
  friend std::ostream& operator<<(std::ostream& out, const Choice& choice) {
    return out << '"' << choice.text() << '"';
  }

 private:
  std::optional<E> value_;
  std::string unknown_;
};

}  // namespace base
