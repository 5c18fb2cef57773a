// Where the model providers live: one origin (scheme, host and port, no trailing slash) per
// outside service. Built-in defaults are the public API origins and the local Ollama server;
// each can be overridden from the environment, for tests and for users behind a gateway:
//
//   KORVI_ANTHROPIC_ORIGIN   default https://api.anthropic.com
//   KORVI_OPENAI_ORIGIN      default https://api.openai.com
//   KORVI_GEMINI_ORIGIN      default https://generativelanguage.googleapis.com
//   KORVI_OLLAMA_ORIGIN      default http://127.0.0.1:11434
//
// The three services that receive an API key accept an override only when it is https://,
// or http:// to a loopback host, so a key never travels in the clear over a network; a
// refused override is reported once on standard error and the default stays.
//
// A plain value: read once at start-up, then held by reference by the providers.
#pragma once

#include <string>
#include <string_view>

namespace model {

struct ProviderHosts {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string ollama = "http://127.0.0.1:11434";

  // The defaults with the environment's overrides applied.
  static ProviderHosts fromEnvironment();
};

// True for https:// origins and for http:// origins whose host is 127.0.0.1, ::1 or
// localhost: the origins a key may be sent to.
bool isSafeKeyOrigin(std::string_view origin);

}  // namespace model
