// The records shared by the model services and everything above them.
// Plain values: copy freely, no thread affinity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/named_enum.h"

namespace model {

// Which parser turns text into atoms: "manual" (none: a text stays one unstructured atom),
// "ai" (the Markdown headings of a model answer), "syntactic" (the document's structure,
// no model), "semantic" (top-level sections found by a model).
enum class ParserMode { kManual, kAi, kSyntactic, kSemantic };

constexpr std::array<base::EnumName<ParserMode>, 4> enumNames(ParserMode) {
  return {{{ParserMode::kManual, "manual"},
           {ParserMode::kAi, "ai"},
           {ParserMode::kSyntactic, "syntactic"},
           {ParserMode::kSemantic, "semantic"}}};
}

// The model providers, for chat and for parsing.
enum class Provider { kClaude, kGpt, kGemini, kOllama };

constexpr std::array<base::EnumName<Provider>, 4> enumNames(Provider) {
  return {{{Provider::kClaude, "claude"},
           {Provider::kGpt, "gpt"},
           {Provider::kGemini, "gemini"},
           {Provider::kOllama, "ollama"}}};
}

enum class ChatRole { kUser, kAssistant };

constexpr std::array<base::EnumName<ChatRole>, 2> enumNames(ChatRole) {
  return {{{ChatRole::kUser, "user"}, {ChatRole::kAssistant, "assistant"}}};
}

// One titled section of text: a card on the canvas.
struct Atom {
  std::string id;  // version-4 UUID
  std::string title;
  std::string body;
  std::optional<std::string> parent_id;  // none for a root
  std::string session_id;
  std::int64_t timestamp = 0;  // creation time, ms since the epoch; load order
  bool noise = false;
  int depth = 0;
  std::string raw_content;  // the text the atom was cut from, markup included
  bool children_parsed = false;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> color;  // CSS colour text
  // In memory only.
  bool relevant = false;
  bool unstructured = false;

  bool operator==(const Atom&) const = default;
};

// A list of one atom, moved in. A braced list would copy it, text and page included: the
// elements of an initializer list are const.
inline std::vector<Atom> onlyAtom(Atom atom) {
  std::vector<Atom> out;
  out.push_back(std::move(atom));
  return out;
}

// The common output of every splitter: a title, the text it covers, and the index of an
// earlier section of the same list as parent.
struct Section {
  std::string title;
  std::string raw_content;
  std::optional<std::size_t> parent_index;

  bool operator==(const Section&) const = default;
};

struct ChatMessage {
  ChatRole role = ChatRole::kUser;
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};

struct TokenUsage {
  std::int64_t inputTokens = 0;
  std::int64_t outputTokens = 0;

  bool operator==(const TokenUsage&) const = default;
};

struct ChatResult {
  std::string text;
  TokenUsage usage;
};

}  // namespace model
