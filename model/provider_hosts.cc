/*
 * Lets environment variables replace the default provider origins. Each override is trimmed and
 * checked before it is stored; a refused one is logged and the default stays. Origins that receive
 * an API key face the stricter host check, while the Ollama one needs only an http or https
 * scheme.
 */
#include "model/provider_hosts.h"

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace model {
namespace {

std::string withoutTrailingSlashes(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void applyOverride(const char* variable, bool carriesKey, std::string& origin) {
  const char* value = std::getenv(variable);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') return;
  std::string candidate = withoutTrailingSlashes(value);
  bool isHttp = startsWith(candidate, "http://") || startsWith(candidate, "https://");
  if (!isHttp || (carriesKey && !isSafeKeyOrigin(candidate))) {
    base::hostLog(std::string("ignoring ") + variable +
                  ": an API key may only go to https:// or to a loopback http:// origin");
    return;
  }
  origin = std::move(candidate);
}

}  // namespace

bool isSafeKeyOrigin(std::string_view origin) {
  if (startsWith(origin, "https://")) return true;
  if (!startsWith(origin, "http://")) return false;
  std::string_view rest = origin.substr(7);
  // Drops the path: "localhost:8080/v1" becomes "localhost:8080".
  rest = rest.substr(0, rest.find('/'));
  if (rest.find('@') != std::string_view::npos) return false;  // user info hides the real host
  std::string_view host;
  // A bracketed IPv6 host contains colons itself, so it is cut at the bracket; only a port may
  // follow.
  if (startsWith(rest, "[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  // The whole host must match, so "localhost.example" is refused.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

ProviderHosts ProviderHosts::fromEnvironment() {
  ProviderHosts hosts;
  applyOverride("KORVI_ANTHROPIC_ORIGIN", true, hosts.anthropic);
  applyOverride("KORVI_OPENAI_ORIGIN", true, hosts.openai);
  applyOverride("KORVI_GEMINI_ORIGIN", true, hosts.gemini);
  applyOverride("KORVI_OLLAMA_ORIGIN", false, hosts.ollama);
  return hosts;
}

}  // namespace model
