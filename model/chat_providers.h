// The chat providers: one conversation turn sent to Claude, GPT, Gemini or a local Ollama
// model, answered with the text and its token usage. Each request reads its model and key
// from the live settings at the moment it is made; a missing key fails before any traffic.
//
// Failures are std::runtime_error whose what() is the text the user sees. Providers keep no
// state between calls, log nothing and count nothing (the send flow adds the usage).
//
// Interface thread only. ChatProviders holds the context's references; they must outlive it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task.h"
#include "model/provider_wire.h"
#include "model/types.h"

namespace model {

inline constexpr std::string_view CHAT_SYSTEM_PROMPT =
    "You are a helpful assistant. Be direct and informative. Structure your response with ## for "
    "main sections and - for bullet points when listing items. Keep section titles under 60 "
    "characters. Skip filler openers and closing remarks.";

inline constexpr std::string_view kNoAnthropicKey =
    "No Anthropic API key configured. Add it in Settings.";
inline constexpr std::string_view kNoOpenAiKey =
    "No OpenAI API key configured. Add it in Settings.";
inline constexpr std::string_view kNoGoogleKey =
    "No Google API key configured. Add it in Settings.";

// Display names of the provider choices, in the order they are offered.
inline constexpr std::array<std::pair<Provider, std::string_view>, 4> providerLabels = {{
    {Provider::kClaude, "Claude"},
    {Provider::kGpt, "GPT-4o mini"},
    {Provider::kGemini, "Gemini"},
    {Provider::kOllama, "Ollama (local)"},
}};

class ChatProvider {
 public:
  virtual ~ChatProvider() = default;
  virtual Provider name() const = 0;
  // `messages` oldest first, ending with the new user message.
  virtual base::Task<ChatResult> send(std::vector<ChatMessage> messages, std::string system) = 0;
};

// The registry of the four providers.
class ChatProviders {
 public:
  explicit ChatProviders(ProviderContext context);
  ~ChatProviders();
  ChatProviders(const ChatProviders&) = delete;
  ChatProviders& operator=(const ChatProviders&) = delete;

  // The provider of that name, or nullptr (for a name outside the set too).
  ChatProvider* find(const base::Choice<Provider>& name) const;

 private:
  ProviderContext context_;
  std::vector<std::unique_ptr<ChatProvider>> providers_;
};

// The Gemini request body of a conversation; throws when it cannot be sent ("No messages to
// send", or a conversation that does not start with a user message).
base::OrderedJson geminiChatBody(const std::vector<ChatMessage>& messages, std::string_view system);

}  // namespace model
