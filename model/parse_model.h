// The parse-model calls: a system prompt and a text sent to the configured parser provider
// and model, with the three jobs built on them (the model noise filter, first-level
// extraction, decomposition of one atom). Every successful call, second attempts included,
// adds its tokens to the parser counters; failed calls add nothing. Every job has a
// fallback, so a failed or unusable reply never loses the user's text.
//
// ParseModel reads the live settings and keys at each call and holds the context's
// references and the usage store; they must outlive it, and it must outlive every task it
// returns. Interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/task.h"
#include "model/prompts.h"
#include "model/provider_wire.h"
#include "model/types.h"
#include "model/usage.h"

namespace model {

inline constexpr std::string_view NOISE_MODEL = "claude-haiku-4-5-20251001";

// The stronger models of the first-level retry; a provider without an entry (ollama) uses
// the setting parserModel.
inline constexpr std::array<std::pair<Provider, std::string_view>, 3> FALLBACK_MODELS = {{
    {Provider::kClaude, "claude-sonnet-4-20250514"},
    {Provider::kGpt, "gpt-4o"},
    {Provider::kGemini, "gemini-2.5-pro"},
}};

// The noise filter's model for each parser provider: every provider uses its own fast model,
// Ollama whatever the user set as parserModel (only the user knows what is installed).
inline constexpr std::array<std::pair<Provider, std::string_view>, 3> kNoiseModels = {{
    {Provider::kClaude, NOISE_MODEL},
    {Provider::kGpt, "gpt-4o-mini"},
    {Provider::kGemini, "gemini-2.0-flash"},
}};

// A call that could not be sent because the provider's key is not configured; what() is
// the window's message ("No Anthropic API key configured. Add it in Settings.").
class MissingKeyError : public std::runtime_error {
 public:
  MissingKeyError(std::string_view message, std::string_view keyName)
      : std::runtime_error(std::string(message)), keyName_(keyName) {}
  // One of PROVIDER_KEY_NAMES.
  std::string_view keyName() const { return keyName_; }

 private:
  std::string_view keyName_;
};

// A job that fell back because its model call failed, as it is reported.
struct ModelFallback {
  std::string_view label;       // the log line's label ("[noise-haiku] failed, ...")
  std::string_view job;         // "noise filter", "section extraction"
  std::string failure;          // the failure's text
  std::string_view missingKey;  // the key whose absence stopped the call; empty otherwise
};

struct ParseReply {
  std::string text;
  std::int64_t inputTokens = 0;
  std::int64_t outputTokens = 0;
};

// One element of a decomposition reply. `parent_id` is an index into the same list, kept
// as the model wrote it; modelItemsToAtoms decides what an unusable one means.
struct ModelItem {
  std::string title;
  std::string body;
  std::optional<std::int64_t> parent_id;
  bool noise = false;
};

// Reasoning blocks and an enclosing code fence removed, trimmed. The result must be JSON as
// a whole; nothing is searched for inside a longer text.
std::string cleanModelReply(std::string_view reply);

// The items of a decomposition reply that is a JSON list. Elements that are not objects are
// dropped, and parent indices are renumbered to the kept items (one naming a dropped element
// becomes unusable). Texts that are not strings are written out as JSON; `noise` is true
// only for the JSON value true.
std::vector<ModelItem> modelItemsFromJson(const base::Json& list);

// Atoms for `items`, in their order, all at `depth`, in `sessionId`. An item hangs under
// the item its parent_id names, or under `anchorId` when that is absent, outside the list,
// or would make the item its own ancestor: the hierarchy stays a tree.
std::vector<Atom> modelItemsToAtoms(const std::vector<ModelItem>& items, std::string_view sessionId,
                                    int depth, std::string_view anchorId);

class ParseModel {
 public:
  ParseModel(ProviderContext context, UsageStore& usage);

  // Where the noise filter and the first-level extraction report a fallback; by default
  // the log line "{label} {failure}". The command line words it for its own users.
  void setFallbackReport(std::function<void(const ModelFallback&)> report);

  // The reply text of `system` and `text` sent to the provider named by parserProvider,
  // with `model` or else parserModel. Fails with MissingKeyError, with "Unknown
  // parser provider: {name}", or with the request's failure text.
  base::Task<std::string> callParseModel(std::string text, std::string system,
                                         std::optional<std::string> model = std::nullopt);

  // The text without filler; the text unchanged when the call fails (with a warning on the
  // console) or the reply is empty. Never fails.
  base::Task<std::string> filterNoiseWithModel(std::string text);

  // The top-level sections the model finds, in its order, without parent indices; nothing
  // when the call fails, the reply is not JSON, or it is not a non-empty list (a failure is
  // logged as an error). Never fails.
  base::Task<std::optional<std::vector<Section>>> extractFirstLevelFallback(
      std::string text, base::Choice<ParserMode> parserMode,
      std::optional<std::string> model = std::nullopt);

  // Child atoms of `atom` from the model (one second request after an unparsable reply),
  // else one "Raw content" child holding the atom's raw content. Fails when the reply is
  // JSON but not a list, so that nothing is added and the atom can be tried again.
  base::Task<std::vector<Atom>> decomposeAtom(
      Atom atom, std::string sessionId, std::optional<DecomposeContext> context = std::nullopt);

  // Child atoms of `atom` with its ancestors (root first) as context; a second attempt after
  // any failure, then one child repeating the atom. Fails like decomposeAtom on a reply
  // that is JSON but not a list.
  base::Task<std::vector<Atom>> decomposeInChain(Atom atom, std::vector<ChainLink> ancestors,
                                                 std::string sessionId);

  // First-level atoms for an unstructured root from the provider's stronger model; nothing
  // in parser mode "manual" or when the extraction finds nothing. Never fails.
  base::Task<std::optional<std::vector<Atom>>> retryFirstLevel(Atom atom, std::string sessionId);

 private:
  base::Task<ParseReply> parseWithClaude(std::string text, std::string system, std::string model);
  base::Task<ParseReply> parseWithGpt(std::string text, std::string system, std::string model);
  base::Task<ParseReply> parseWithGemini(std::string text, std::string system, std::string model);
  base::Task<ParseReply> parseWithOllama(std::string text, std::string system, std::string model);

  void reportFallback(ModelFallback fallback) const;

  ProviderContext context_;
  UsageStore& usage_;
  std::function<void(const ModelFallback&)> fallbackReport_;
};

}  // namespace model
