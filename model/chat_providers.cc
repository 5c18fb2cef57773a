/*
 * Turns a conversation into the request body each provider expects, sends it through the wire
 * functions and returns the reply's text and usage. ChatProviders owns the context and the four
 * providers refer to it, so a changed setting or key takes effect at the next request. Claude and
 * Gemini take the system prompt in a field of its own, while GPT and Ollama take it as the first
 * message.
 */
#include "model/chat_providers.h"

#include <stdexcept>

namespace model {
namespace {

using base::OrderedJson;

// The ordered JSON type keeps role before content in the text sent; the tests compare whole bodies
// as text, so the order of insertion matters.
OrderedJson conversationJson(const std::vector<ChatMessage>& messages) {
  OrderedJson list = OrderedJson::array();
  for (const auto& message : messages) {
    list.push_back(
        OrderedJson{{"role", base::enumName(message.role)}, {"content", message.content}});
  }
  return list;
}

OrderedJson withSystemFirst(const std::vector<ChatMessage>& messages, std::string_view system) {
  OrderedJson list = OrderedJson::array();
  list.push_back(OrderedJson{{"role", "system"}, {"content", system}});
  // The array is a temporary that lives until the loop ends, so its elements can be moved out
  // instead of copied.
  for (auto& message : conversationJson(messages)) list.push_back(std::move(message));
  return list;
}

// Called before a body is built, so a missing key costs no request. Ollama has no such check
// because it sends a fixed token.
void requireKey(const std::string& key, std::string_view missingMessage) {
  if (key.empty()) throw std::runtime_error(std::string(missingMessage));
}

class ClaudeProvider final : public ChatProvider {
 public:
  explicit ClaudeProvider(const ProviderContext& context) : context_(context) {}
  Provider name() const override { return Provider::kClaude; }
  // Both arguments are taken by value: the coroutine keeps its own copies, which stay valid while
  // it is suspended on the request.
  base::Task<ChatResult> send(std::vector<ChatMessage> messages, std::string system) override {
    requireKey(context_.keys.anthropicKey, kNoAnthropicKey);
    OrderedJson body{{"model", context_.settings.claudeChatModel},
                     {"max_tokens", 8192},
                     {"system", system},
                     {"messages", conversationJson(messages)}};
    WireReply reply =
        co_await sendClaudeMessages(context_, context_.keys.anthropicKey, std::move(body),
                                    kChatTimeout, "Unexpected response type from Claude");
    co_return ChatResult{std::move(reply.text), reply.usage};
  }

 private:
  // Refers to the context_ member of ChatProviders, which is declared before providers_ and so is
  // destroyed after them.
  const ProviderContext& context_;
};

class GptProvider final : public ChatProvider {
 public:
  explicit GptProvider(const ProviderContext& context) : context_(context) {}
  Provider name() const override { return Provider::kGpt; }
  base::Task<ChatResult> send(std::vector<ChatMessage> messages, std::string system) override {
    requireKey(context_.keys.openaiKey, kNoOpenAiKey);
    OrderedJson body{{"model", context_.settings.gptChatModel},
                     {"messages", withSystemFirst(messages, system)}};
    WireReply reply =
        co_await sendChatCompletions(context_, context_.hosts.openai, context_.keys.openaiKey,
                                     std::move(body), kChatTimeout, "Empty response from GPT");
    co_return ChatResult{std::move(reply.text), reply.usage};
  }

 private:
  const ProviderContext& context_;
};

class GeminiProvider final : public ChatProvider {
 public:
  explicit GeminiProvider(const ProviderContext& context) : context_(context) {}
  Provider name() const override { return Provider::kGemini; }
  base::Task<ChatResult> send(std::vector<ChatMessage> messages, std::string system) override {
    requireKey(context_.keys.googleKey, kNoGoogleKey);
    OrderedJson body = geminiChatBody(messages, system);
    // The model is passed beside the body because it belongs in the request's path. Unlike the
    // other three, this call names no timeout and no text for an empty answer.
    WireReply reply = co_await sendGeminiGenerate(
        context_, context_.keys.googleKey, context_.settings.geminiChatModel, std::move(body));
    co_return ChatResult{std::move(reply.text), reply.usage};
  }

 private:
  const ProviderContext& context_;
};

class OllamaProvider final : public ChatProvider {
 public:
  explicit OllamaProvider(const ProviderContext& context) : context_(context) {}
  Provider name() const override { return Provider::kOllama; }
  base::Task<ChatResult> send(std::vector<ChatMessage> messages, std::string system) override {
    OrderedJson body{{"model", context_.settings.ollamaChatModel},
                     {"messages", withSystemFirst(messages, system)}};
    WireReply reply = co_await sendChatCompletions(
        context_, context_.hosts.ollama, std::string(kOllamaPlaceholderToken), std::move(body),
        kChatTimeout, "Empty response from Ollama");
    co_return ChatResult{std::move(reply.text), reply.usage};
  }

 private:
  const ProviderContext& context_;
};

}  // namespace

// Refuses an empty list first, which makes the front() and back() below valid. Gemini calls the
// assistant's role "model", so Q1, A1, Q2 are sent as user, model, user.
OrderedJson geminiChatBody(const std::vector<ChatMessage>& messages, std::string_view system) {
  if (messages.empty()) throw std::runtime_error("No messages to send");
  if (messages.front().role == ChatRole::kAssistant) {
    throw std::runtime_error("A Gemini conversation must start with a user message");
  }
  OrderedJson contents = OrderedJson::array();
  // Covers every message but the last. Writing i + 1 < size() avoids the unsigned wrap that size()
  // - 1 would give for an empty list.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    contents.push_back(
        OrderedJson{{"role", messages[i].role == ChatRole::kAssistant ? "model" : "user"},
                    {"parts", OrderedJson::array({OrderedJson{{"text", messages[i].content}}})}});
  }
  // By the contract of send() the last message is the new user message, so its role is written
  // without being looked up.
  contents.push_back(
      OrderedJson{{"role", "user"},
                  {"parts", OrderedJson::array({OrderedJson{{"text", messages.back().content}}})}});
  return OrderedJson{
      {"generationConfig", OrderedJson::object()},
      {"safetySettings", OrderedJson::array()},
      {"systemInstruction",
       OrderedJson{{"role", "system"},
                   {"parts", OrderedJson::array({OrderedJson{{"text", system}}})}}},
      {"contents", std::move(contents)},
  };
}

ChatProviders::ChatProviders(ProviderContext context) : context_(std::move(context)) {
  // This is the member context_, not the parameter, which has been moved from and ends with the
  // constructor; a provider referring to the parameter would be left dangling.
  providers_.push_back(std::make_unique<ClaudeProvider>(context_));
  providers_.push_back(std::make_unique<GptProvider>(context_));
  providers_.push_back(std::make_unique<GeminiProvider>(context_));
  providers_.push_back(std::make_unique<OllamaProvider>(context_));
}

ChatProviders::~ChatProviders() = default;

// The registry keeps ownership, so the pointer is good for as long as the registry lives. A name
// outside the set equals none of the four and falls through to nullptr.
ChatProvider* ChatProviders::find(const base::Choice<Provider>& name) const {
  for (const auto& provider : providers_) {
    if (name == provider->name()) return provider.get();
  }
  return nullptr;
}

}  // namespace model
