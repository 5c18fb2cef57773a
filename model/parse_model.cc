/*
 * Sends text to the configured model provider and turns the reply into filtered text, first-level
 * sections or linked atoms. callParseModel is the common route: it picks the provider, checks its
 * key, sends the request, records token usage and returns the reply text. Structured replies then
 * pass through cleanModelReply and parseJson, and a decomposition goes on through
 * modelItemsFromJson and modelItemsToAtoms. When a call fails, callers fall back to the original
 * text, an empty optional or a single child holding the raw content.
 */
#include "model/parse_model.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utf8.h"
#include "model/chat_providers.h"
#include "model/syntactic_parser.h"

namespace model {
namespace {

using base::Json;
using base::OrderedJson;

// Only `text` is lowered, so `prefix` must be given in lower case or it cannot match.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
  // The bound is written as a sum because subtracting a longer needle from the text size would
  // wrap around. A `from` near or at the end simply yields npos.
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (startsWithIgnoringCase(text.substr(at), needle)) return at;
  }
  return std::string_view::npos;
}

// A reply element's field as text: strings as they are, nothing as empty, anything else as
// its JSON (empty when nested too deep to write).
std::string textOf(const Json& element, std::string_view key) {
  auto it = element.find(key);
  if (it == element.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : compactJson(*it).value_or("");
}

// An empty optional means invalid JSON. The text "null" is valid and gives an optional holding a
// JSON null, so callers still have to check for a list.
std::optional<Json> parseJson(std::string_view text) {
  Json parsed = base::parseWholeJson(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// An empty result is an ordinary answer: the table has room for three providers while
// callParseModel serves four. Callers then use the model from the settings.
std::optional<std::string_view> lookup(
    const std::array<std::pair<Provider, std::string_view>, 3>& table,
    const base::Choice<Provider>& key) {
  for (const auto& [provider, value] : table) {
    if (key == provider) return value;
  }
  return std::nullopt;
}

Atom childOf(const Atom& atom, std::string_view sessionId) {
  Atom child;
  child.id = base::newUuid();
  child.parent_id = atom.id;
  child.session_id = std::string(sessionId);
  child.timestamp = base::nowMs();
  child.depth = atom.depth + 1;
  return child;
}

// Both callers run this after their retry loop and outside its try block, so valid JSON that is
// not a list, such as {"a":1}, throws to whoever awaits them instead of giving the fallback child.
// An empty list gives no atoms.
std::vector<Atom> decompositionOf(const Json& reply, const Atom& atom, std::string_view sessionId) {
  if (!reply.is_array()) throw std::runtime_error("The model's decomposition is not a list");
  return modelItemsToAtoms(modelItemsFromJson(reply), sessionId, atom.depth + 1, atom.id);
}

}  // namespace

// Cuts out closed think blocks first, then the code fence around what is left. For example,
// "```json\n[1]\n```" becomes "[1]".
std::string cleanModelReply(std::string_view reply) {
  std::string text;
  std::size_t at = 0;
  while (true) {
    std::size_t open = findIgnoringCase(reply, "<think>", at);
    // Searching starts after the 7 characters of "<think>"; the 8 added below step over
    // "</think>".
    std::size_t close = open == std::string_view::npos
                            ? std::string_view::npos
                            : findIgnoringCase(reply, "</think>", open + 7);
    // A block that never closes is not cut: everything from `at` on is kept, its opening tag
    // included.
    if (close == std::string_view::npos) break;
    text.append(reply.substr(at, open - at));
    at = close + 8;
  }
  text.append(reply.substr(at));

  std::string_view rest = text;
  if (rest.substr(0, 3) == "```") {
    rest.remove_prefix(3);
    if (startsWithIgnoringCase(rest, "json")) rest.remove_prefix(4);
  }
  // The size test must come first, since size() - 3 would wrap on a shorter text and substr would
  // throw.
  if (rest.size() >= 3 && rest.substr(rest.size() - 3) == "```") {
    rest.remove_suffix(3);
  }
  // The white space after an opening fence and before a closing one goes with the trim.
  return std::string(base::trimJs(rest));
}

// Elements that are not objects are skipped, which shifts later positions, so parent numbers are
// translated from list positions to item positions. In [{}, "x", {"parent_id":0}, {"parent_id":1}]
// the objects become items 0, 1 and 2; item 1 gets parent 0, and item 2 gets -1 because "x" is no
// item.
std::vector<ModelItem> modelItemsFromJson(const Json& list) {
  std::vector<ModelItem> items;
  if (!list.is_array()) return items;
  // Filled in a pass of its own because an element may name a parent that comes later in the list.
  std::vector<std::optional<std::int64_t>> keptIndex(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_object()) keptIndex[i] = static_cast<std::int64_t>(items.size());
    if (list[i].is_object()) items.emplace_back();
  }
  std::size_t next = 0;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    ModelItem& item = items[next++];
    item.title = textOf(element, "title");
    item.body = textOf(element, "body");
    auto noise = element.find("noise");
    // Only the JSON boolean true counts; the string "true" or the number 1 does not.
    item.noise = noise != element.end() && *noise == true;
    auto parent = element.find("parent_id");
    // The sign is tested before the unsigned read, where a negative number would turn into a huge
    // one. A missing, fractional or out-of-range parent is left unset, which modelItemsToAtoms
    // treats like -1: the item hangs from the anchor.
    if (parent != element.end() && parent->is_number_integer() && *parent >= 0 &&
        parent->get<std::uint64_t>() < list.size()) {
      // A parent that is not an item is remembered as an index no item has.
      item.parent_id = keptIndex[parent->get<std::size_t>()].value_or(-1);
    }
  }
  return items;
}

// Turns list positions into atom ids. An item without a usable parent becomes a child of
// `anchorId`. Every atom gets the same `depth`, even when its parent is another item of the list.
std::vector<Atom> modelItemsToAtoms(const std::vector<ModelItem>& items, std::string_view sessionId,
                                    int depth, std::string_view anchorId) {
  const std::size_t count = items.size();
  std::vector<std::optional<std::size_t>> parent(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& index = items[i].parent_id;
    if (index && *index >= 0 && static_cast<std::uint64_t>(*index) < count) {
      parent[i] = static_cast<std::size_t>(*index);
    }
  }
  // Break every cycle at its first item in list order, so each chain ends at the anchor.
  // One walk per unvisited item, each item visited once: linear in the number of items.
  enum class Mark : unsigned char { kNew, kOnPath, kDone };
  std::vector<Mark> mark(count, Mark::kNew);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < count; ++start) {
    path.clear();
    std::optional<std::size_t> at = start;
    // The walk stops at an item without a parent, at one finished by an earlier walk, or at one on
    // the current path. Only the last case is a cycle.
    while (at && mark[*at] == Mark::kNew) {
      mark[*at] = Mark::kOnPath;
      path.push_back(*at);
      at = parent[*at];
    }
    if (at && mark[*at] == Mark::kOnPath) {
      // The walk came back to itself: the cycle runs from *at to the end of the path.
      auto first = std::find(path.begin(), path.end(), *at);
      // With parents 0→1, 1→2 and 2→1, the walk from 0 gives the path 0, 1, 2 and returns to 1.
      // The cycle is 1, 2, so item 1 loses its parent, while 0 and 2 still hang below it.
      parent[*std::min_element(first, path.end())].reset();
    }
    // Without this, a later walk reaching these items would take them for its own path, and the
    // search for the cycle's start would find nothing.
    for (std::size_t item : path) mark[item] = Mark::kDone;
  }

  // All ids exist before the first atom is built, since a child may come before its parent in the
  // list.
  std::vector<std::string> ids(count);
  for (auto& id : ids) id = base::newUuid();
  std::vector<Atom> atoms;
  atoms.reserve(count);
  // Read once, so all atoms of one reply share a timestamp.
  const std::int64_t now = base::nowMs();
  for (std::size_t i = 0; i < count; ++i) {
    Atom atom;
    atom.id = ids[i];
    atom.title = items[i].title;
    atom.body = items[i].body;
    atom.raw_content = items[i].body;
    atom.noise = items[i].noise;
    atom.parent_id = parent[i] ? ids[*parent[i]] : std::string(anchorId);
    atom.depth = depth;
    atom.children_parsed = false;
    atom.timestamp = now;
    atom.session_id = std::string(sessionId);
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

ParseModel::ParseModel(ProviderContext context, UsageStore& usage)
    : context_(std::move(context)), usage_(usage) {}

void ParseModel::setFallbackReport(std::function<void(const ModelFallback&)> report) {
  fallbackReport_ = std::move(report);
}

// With no report function set, the failure goes to the log instead.
void ParseModel::reportFallback(ModelFallback fallback) const {
  if (fallbackReport_) {
    fallbackReport_(fallback);
  } else {
    base::logFailure(fallback.label, fallback.failure);
  }
}

// Throws on an unknown provider, a missing key or a failed request. MissingKeyError is a type of
// its own so that callers can pass the key's name on in their fallback report.
base::Task<std::string> ParseModel::callParseModel(std::string text, std::string system,
                                                   std::optional<std::string> model) {
  const base::Choice<Provider> provider = context_.settings.parserProvider;
  const std::string chosen = model.value_or(context_.settings.parserModel);
  // The switch below dereferences known(), so a provider text that is not recognised has to stop
  // here.
  if (!provider.known()) {
    throw std::runtime_error("Unknown parser provider: " + std::string(provider.text()));
  }
  ParseReply reply;
  switch (*provider.known()) {
    case Provider::kClaude:
      if (context_.keys.anthropicKey.empty()) {
        throw MissingKeyError(kNoAnthropicKey, "anthropicKey");
      }
      reply = co_await parseWithClaude(std::move(text), std::move(system), chosen);
      break;
    case Provider::kGpt:
      if (context_.keys.openaiKey.empty()) throw MissingKeyError(kNoOpenAiKey, "openaiKey");
      reply = co_await parseWithGpt(std::move(text), std::move(system), chosen);
      break;
    case Provider::kGemini:
      if (context_.keys.googleKey.empty()) throw MissingKeyError(kNoGoogleKey, "googleKey");
      reply = co_await parseWithGemini(std::move(text), std::move(system), chosen);
      break;
    case Provider::kOllama:
      reply = co_await parseWithOllama(std::move(text), std::move(system), chosen);
      break;
  }
  // Reached only when a reply came back, so a call that throws adds nothing. Each attempt of a
  // retry loop that gets a reply is counted, even if its JSON proves unusable.
  usage_.addParserUsage(reply.inputTokens, reply.outputTokens);
  co_return std::move(reply.text);
}

base::Task<ParseReply> ParseModel::parseWithClaude(std::string text, std::string system,
                                                   std::string model) {
  // The system prompt has its own field here rather than a message. max_tokens caps the reply, so
  // a longer one is cut off and its JSON may then fail to parse.
  OrderedJson body{
      {"model", model},
      {"max_tokens", 4096},
      {"temperature", 0},
      {"system", system},
      {"messages", OrderedJson::array({OrderedJson{{"role", "user"}, {"content", text}}})}};
  WireReply reply = co_await sendClaudeMessages(context_, context_.keys.anthropicKey,
                                                std::move(body), kCloudParseTimeout,
                                                "Unexpected response type from Claude parser");
  co_return ParseReply{std::move(reply.text), reply.usage.inputTokens, reply.usage.outputTokens};
}

namespace {
// Shared by GPT and Ollama, which take the same request shape: the system prompt is the first
// message and the user's text the second.
OrderedJson completionsParseBody(const std::string& model, const std::string& system,
                                 const std::string& text) {
  return OrderedJson{
      {"model", model},
      {"temperature", 0},
      {"messages", OrderedJson::array({OrderedJson{{"role", "system"}, {"content", system}},
                                       OrderedJson{{"role", "user"}, {"content", text}}})}};
}
}  // namespace

base::Task<ParseReply> ParseModel::parseWithGpt(std::string text, std::string system,
                                                std::string model) {
  WireReply reply =
      co_await sendChatCompletions(context_, context_.hosts.openai, context_.keys.openaiKey,
                                   completionsParseBody(model, system, text), kCloudParseTimeout,
                                   "Empty response from GPT parser");
  co_return ParseReply{std::move(reply.text), reply.usage.inputTokens, reply.usage.outputTokens};
}

base::Task<ParseReply> ParseModel::parseWithOllama(std::string text, std::string system,
                                                   std::string model) {
  // No key from the settings is needed: a fixed token fills the place of one. The time limit is
  // kChatTimeout, not the kCloudParseTimeout used for Claude and GPT.
  WireReply reply = co_await sendChatCompletions(
      context_, context_.hosts.ollama, std::string(kOllamaPlaceholderToken),
      completionsParseBody(model, system, text), kChatTimeout, "Empty response from Ollama parser");
  co_return ParseReply{std::move(reply.text), reply.usage.inputTokens, reply.usage.outputTokens};
}

base::Task<ParseReply> ParseModel::parseWithGemini(std::string text, std::string system,
                                                   std::string model) {
  // The model name is not part of this body; it is handed to sendGeminiGenerate separately.
  OrderedJson body = geminiChatBody({ChatMessage{ChatRole::kUser, std::move(text)}}, system);
  WireReply reply =
      co_await sendGeminiGenerate(context_, context_.keys.googleKey, model, std::move(body));
  co_return ParseReply{std::move(reply.text), reply.usage.inputTokens, reply.usage.outputTokens};
}

// Never loses the text to a failed call: it comes back unchanged, and the failure is reported.
base::Task<std::string> ParseModel::filterNoiseWithModel(std::string text) {
  std::optional<std::string> model;
  if (auto fast = lookup(kNoiseModels, context_.settings.parserProvider))
    model = std::string(*fast);
  std::string reply;
  std::string failure;
  std::string_view missingKey;
  try {
    // `text` is copied, not moved, because both the failure path and a blank reply return it.
    reply = co_await callParseModel(text, std::string(NOISE_PROMPT), std::move(model));
  } catch (const MissingKeyError& error) {
    failure = error.what();
    missingKey = error.keyName();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    reportFallback({"[noise-haiku] failed, returning original text —", "noise filter",
                    std::move(failure), missingKey});
    co_return text;
  }
  std::string_view cleaned = base::trimJs(reply);
  // A blank reply would wipe out the user's text, so the original is returned, without a report.
  co_return cleaned.empty() ? text : std::string(cleaned);
}

// An empty optional means there are no sections to use. Only a failed call or invalid JSON is
// reported; a reply that is valid JSON but not a list ends quietly.
base::Task<std::optional<std::vector<Section>>> ParseModel::extractFirstLevelFallback(
    std::string text, base::Choice<ParserMode> parserMode, std::optional<std::string> model) {
  std::string_view prompt =
      parserMode == ParserMode::kSemantic ? SEMANTIC_FIRST_LEVEL_PROMPT : FIRST_LEVEL_PROMPT;
  std::optional<Json> parsed;
  std::string failure;
  std::string_view missingKey;
  try {
    std::string reply = co_await callParseModel(std::move(text), std::string(prompt), model);
    parsed = parseJson(cleanModelReply(reply));
    // The parser's own text quotes the reply, which is the user's text: never logged.
    if (!parsed) failure = "the reply is not valid JSON";
  } catch (const MissingKeyError& error) {
    failure = error.what();
    missingKey = error.keyName();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!parsed) {
    reportFallback({"[atom-parser] extractFirstLevelFallback failed —", "section extraction",
                    std::move(failure), missingKey});
    co_return std::nullopt;
  }
  if (!parsed->is_array()) co_return std::nullopt;
  std::vector<Section> sections;
  for (const Json& element : *parsed) {
    if (!element.is_object()) continue;
    sections.push_back(Section{textOf(element, "title"), textOf(element, "raw_content"), {}});
  }
  // Reached with nothing for "[]" and for lists without objects, such as [1, "x"]. Callers
  // therefore never receive an empty list of sections.
  if (sections.empty()) co_return std::nullopt;
  co_return sections;
}

// Asks for the children of one atom. The title and `context` matter only in semantic mode; the
// other modes use a fixed prompt.
base::Task<std::vector<Atom>> ParseModel::decomposeAtom(Atom atom, std::string sessionId,
                                                        std::optional<DecomposeContext> context) {
  const std::string prompt = context_.settings.parserMode == ParserMode::kSemantic
                                 ? buildChunkPrompt(atom.title, context ? &*context : nullptr)
                                 : std::string(STRUCTURE_EXTRACTOR_PROMPT);
  std::optional<Json> parsed;
  // At most two calls: invalid JSON is asked for once more, while a call that throws leaves
  // `reply` empty and ends the loop at once.
  for (int attempt = 0; attempt < 2 && !parsed; ++attempt) {
    std::optional<std::string> reply;
    try {
      // Passed as a copy, since a second attempt and the fallback child need the raw content
      // again.
      reply = co_await callParseModel(atom.raw_content, prompt);
    } catch (const std::exception&) {
      // A failed call ends the job with the fallback below; only an unusable reply is
      // worth asking again.
    }
    if (!reply) break;
    parsed = parseJson(cleanModelReply(*reply));
  }
  if (!parsed) {
    Atom fallback = childOf(atom, sessionId);
    fallback.title = "Raw content";
    fallback.body = atom.raw_content;
    fallback.raw_content = atom.raw_content;
    co_return onlyAtom(std::move(fallback));
  }
  co_return decompositionOf(*parsed, atom, sessionId);
}

// Like decomposeAtom, but the prompt carries the chain of ancestors, a thrown call is tried again
// too, and the fallback child keeps the atom's own title.
base::Task<std::vector<Atom>> ParseModel::decomposeInChain(Atom atom,
                                                           std::vector<ChainLink> ancestors,
                                                           std::string sessionId) {
  // The stripped text serves the prompt and the fallback body; the model still receives the raw
  // content as its input. When only white space is left after stripping, the title takes its
  // place.
  std::string nodeText(base::trimJs(stripTags(atom.raw_content)));
  if (nodeText.empty()) nodeText = atom.title;
  const std::string prompt = buildChainPrompt(ancestors, ChainLink{atom.title, nodeText});
  std::optional<Json> parsed;
  for (int attempt = 0; attempt < 2 && !parsed; ++attempt) {
    try {
      std::string reply = co_await callParseModel(atom.raw_content, prompt);
      parsed = parseJson(cleanModelReply(reply));
    } catch (const std::exception&) {
      // Asked again once; then the single child below stands in.
    }
  }
  if (!parsed) {
    Atom fallback = childOf(atom, sessionId);
    fallback.title = atom.title;
    fallback.body = nodeText;
    fallback.raw_content = atom.raw_content;
    co_return onlyAtom(std::move(fallback));
  }
  co_return decompositionOf(*parsed, atom, sessionId);
}

// Extracts first-level sections again, with the provider's entry in FALLBACK_MODELS if there is
// one and the configured model otherwise.
base::Task<std::optional<std::vector<Atom>>> ParseModel::retryFirstLevel(Atom atom,
                                                                         std::string sessionId) {
  const base::Choice<ParserMode> mode = context_.settings.parserMode;
  // Manual mode returns before any model is called.
  if (mode == ParserMode::kManual) co_return std::nullopt;
  std::optional<std::string_view> stronger =
      lookup(FALLBACK_MODELS, context_.settings.parserProvider);
  std::string model = stronger ? std::string(*stronger) : context_.settings.parserModel;
  auto sections = co_await extractFirstLevelFallback(atom.raw_content, mode, std::move(model));
  // Passes on the missing result instead of an empty list, so the caller can tell that the retry
  // gave nothing.
  if (!sections) co_return std::nullopt;
  co_return sectionsToAtoms(std::move(*sections), sessionId, atom.id, 1);
}

}  // namespace model
