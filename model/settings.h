// The settings record and the provider keys, as plain values.
//
// The "settings" store (model/settings_store.h) owns one live instance of each; code that
// needs a setting at the moment of a request (the providers, the parse-model calls, the
// pipeline) holds a const reference to that live instance and reads it then, never a copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/named_enum.h"
#include "model/types.h"

namespace model {

// The persisted record, in its stored field order. A provider or parser mode stored as a
// text outside its set is kept as read (base::Choice) and written back so: as a provider it
// names none, so a request to it fails; as a parser mode each reader applies its rule for
// any other mode (the pipeline then parses nothing).
struct Settings {
  base::Choice<Provider> defaultModel = Provider::kClaude;
  std::int64_t tokenBudget = 100000;
  bool noiseDefault = true;
  bool accurateNoise = false;
  base::Choice<Provider> parserProvider = Provider::kClaude;
  std::string parserModel = "claude-haiku-4-5-20251001";
  base::Choice<ParserMode> parserMode = ParserMode::kManual;
  std::string claudeChatModel = "claude-sonnet-4-20250514";
  std::string gptChatModel = "gpt-4o-mini";
  std::string geminiChatModel = "gemini-2.0-flash";
  std::string ollamaChatModel = "qwen3:4b";
  bool forceTouch = false;
  bool showButtonLabels = true;
  bool syntacticDeep = false;
  bool showMedia = false;
  bool previewDescription = true;

  bool operator==(const Settings&) const = default;
};

inline const Settings DEFAULT_SETTINGS{};

// Held beside the record, never written into it; empty when not configured.
struct ProviderKeys {
  std::string anthropicKey;
  std::string openaiKey;
  std::string googleKey;

  bool operator==(const ProviderKeys&) const = default;
};

// Also the entry names in the secret service.
inline constexpr std::array<std::string_view, 3> PROVIDER_KEY_NAMES = {"anthropicKey", "openaiKey",
                                                                       "googleKey"};

inline constexpr std::string_view SETTINGS_KEY = "korvi_settings";
inline constexpr std::string_view THEME_KEY = "korvi-theme";

}  // namespace model
