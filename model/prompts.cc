/*
 * Holds the instruction texts sent to the parse model and builds the two that depend on an atom.
 * Each builder first assembles its variable part, a context block or a numbered chain, as one
 * string and then hands it to fill, which puts it into a template. The templates also contain
 * literal braces in their JSON schemas, so fill replaces only names it is given and copies other
 * braces through. The remaining prompts take no values and are plain constants.
 */
#include "model/prompts.h"

#include <map>

namespace model {
namespace {

// Placeholders are replaced in one pass over the template, so a value that happens to hold
// "{context}" is left as written.
std::string fill(std::string_view pattern, const std::map<std::string_view, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    // Invariant: the pattern before `at` has already been written to the output, and `at` never
    // moves back.
    std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) break;
    std::size_t close = pattern.find('}', open);
    // A brace that is never closed ends the search; the rest is copied as it stands after the
    // loop.
    if (close == std::string_view::npos) break;
    auto value = values.find(pattern.substr(open + 1, close - open - 1));
    // Not a placeholder, such as the brace that opens the schema object. Only the text up to and
    // including that brace is copied, and the search resumes right behind it, so a placeholder
    // further in is still found: in "{a {k}" the first try looks up "a {k" and fails, the second
    // finds "k".
    if (value == values.end()) {
      out.append(pattern.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    out.append(pattern.substr(at, open - at));
    out.append(value->second);
    // Continues behind the closing brace in the template; the inserted value itself is never
    // searched.
    at = close + 1;
  }
  // Copies the tail after the last placeholder. When the pattern ends with one, `at` equals its
  // size and substr yields an empty view.
  out.append(pattern.substr(at));
  return out;
}

// {context} has a line to itself. An empty context leaves one blank line before RULES; a filled
// one starts and ends with a newline, which gives one blank line on either side of the block.
const std::string_view kChunkPrompt =
    R"prompt(You receive a text chunk belonging to the section titled "{title}". Decompose it into atomic conceptual units — each atom is one clear, self-contained idea or fact.
{context}
RULES:
- Do NOT rephrase, summarize, or invent content
- title: key phrase taken verbatim or near-verbatim from the text, max 60 chars
- body: verbatim text of that idea, unchanged
- parent_id: null for top-level ideas, index of parent atom for nested sub-ideas
- noise: true only for pure filler

The chunk is already thematically focused — do not re-group by topic, only decompose into atomic units.

Return ONLY a JSON array. No preamble. No markdown fences.
Schema: [{"title":"...","body":"...","parent_id":null,"noise":false}])prompt";

// {k} must be the number that the last line of {chain} carries, since the model is told to
// decompose that node; buildChainPrompt derives both from the count of ancestors.
const std::string_view kChainPrompt =
    R"prompt(You receive a node from a hierarchical structure. Your task is to decompose the LAST node into its sub-concepts or sub-topics, using the full chain as context to understand its meaning.

CHAIN (from root to current node):
{chain}

Decompose node [{k}] into child atoms. Each child is one clear, self-contained idea or sub-topic derived from that node's content.

RULES:
- Use the chain ONLY as context — do not include ancestor content in the output
- title: concise label for the sub-concept, max 60 chars
- body: a brief description or the verbatim relevant text, unchanged
- parent_id: null for top-level children, index of parent atom for nested ones
- noise: false unless pure filler

Return ONLY a JSON array. No preamble. No markdown fences.
Schema: [{"title":"...","body":"...","parent_id":null,"noise":false}])prompt";

}  // namespace

// A const at namespace scope would be local to this file; the extern declaration in the header
// gives this and the other public prompts external linkage. The raw literal begins right after its
// opening parenthesis, so a line break added there would become part of the prompt.
const std::string_view NOISE_PROMPT =
    R"prompt(You receive a text. Remove noise content only. Return the cleaned text verbatim — do not rephrase, summarize, or restructure anything.

Noise to remove:
- Multi-sentence AI openers: "Great question! In this response I'll...", "Allow me to explain...", "I'll help you with that."
- Consecutive trailing filler: multiple closing paragraphs with encouragement, follow-up offers, social CTAs.
- Standalone filler phrases anywhere in the text.

Do NOT remove:
- Any content with factual, analytical, or structural value.
- Titles, headings, or structural markers.
- Content that is part of an argument or explanation, even if conversational in tone.

Return only the cleaned text. No preamble. No explanation. No markdown fences.)prompt";

// Relies on structure visible in the text and lets the model answer [] when there is none. Items
// carry raw_content, unlike the decomposition prompts, whose items carry body and parent_id.
const std::string_view FIRST_LEVEL_PROMPT =
    R"prompt(You receive a text that may have implicit structure (numbered sections, bold titles, paragraph breaks, capitalized headings, etc.).

Identify ONLY the TOP-LEVEL sections — major divisions, not sub-items.
A numbered list (1. 2. 3.) inside a section is NOT top-level structure.
Bold ingredient names inside "Ingredients" are NOT top-level structure.

Extract titles verbatim or near-verbatim. Return [] if no clear top-level structure exists.

Return a JSON array of 3 to 8 items: "title" (max 60 chars) and "raw_content" (verbatim text of that section, exact copy).
No preamble. No markdown fences. No explanation.
Schema: [{"title":"...","raw_content":"..."}])prompt";

// Divides by topic rather than by visible structure, and unlike the prompt above names no empty
// answer. The item format is the same.
const std::string_view SEMANTIC_FIRST_LEVEL_PROMPT =
    R"prompt(You receive a block of text. Identify 3 to 8 TOP-LEVEL macro-sections by topic — the highest level of organization, not sub-details.

Think: if this were a document, what would be the chapter titles?
NOT paragraph titles, NOT item labels — chapters.

For a recipe: "Ingredients" and "Procedure" are top-level.
"Guanciale preparation" is a sub-step inside Procedure — do NOT include it.

TITLE RULE: if the text already contains an explicit title or heading for a section, use it verbatim. Rephrase or invent a title only where no explicit title exists.

Return a JSON array. Each item: "title" (max 60 chars) and "raw_content" (verbatim text of that section, exact copy from input).
No preamble. No markdown fences. No explanation.
Schema: [{"title":"...","raw_content":"..."}])prompt";

// parent_id points to another element of the same array by its index, so the order of the reply
// carries the tree: a "##" heading has null, a "###" heading below it has the index of that "##"
// atom, and a bullet inside the "###" section has the index of the "###" atom.
const std::string_view STRUCTURE_EXTRACTOR_PROMPT =
    R"prompt(You are a structure extractor. You receive text and return a JSON array of atoms. Do NOT rephrase, summarize, interpret, or invent content.

HIERARCHY RULES — apply in order:
1. "##" heading → parent_id: null
2. "###" heading → parent_id: index of nearest preceding "##" atom
3. "####" heading → parent_id: index of nearest preceding "###" atom
4. Each "* item", "- item", or "1. item" inside a section → its own atom, parent_id: index of that section's atom
5. A standalone paragraph inside a section (not a heading) → its own atom, parent_id: index of that section's atom
6. If no markdown: top-level blocks are roots, indented/nested content are children

CRITICAL: bullet points and labeled fields MUST each become a separate child atom. Do NOT bundle them into the parent body.

FIELD RULES:
- title: taken verbatim from the heading or the key part of the item. Max 60 chars.
- body: the original text of that item or section intro, unchanged.
- noise: true ONLY for pure filler (greetings, "let me know", disclaimers).

Return ONLY a JSON array. No preamble. No markdown fences. No explanation.
Schema: [{"title":"...","body":"...","parent_id":null,"noise":false}])prompt";

// A null context is allowed and leaves the block empty, so the prompt then has no CONTEXT heading
// at all.
std::string buildChunkPrompt(std::string_view title, const DecomposeContext* context) {
  std::string contextBlock;
  if (context != nullptr) {
    std::vector<std::string> lines;
    // Without further ancestors the line is left out. Titles "Food" and "Pasta" give "Food →
    // Pasta" after the label; the parent itself follows on its own line.
    if (!context->ancestorTitles.empty()) {
      std::string chain = "Ancestor chain (root → parent): ";
      for (std::size_t i = 0; i < context->ancestorTitles.size(); ++i) {
        if (i > 0) chain += " → ";
        chain += context->ancestorTitles[i];
      }
      lines.push_back(std::move(chain));
    }
    lines.push_back("Parent atom title: \"" + context->parentTitle + "\"");
    // A body equal to the title would only repeat the line above.
    if (!context->parentBody.empty() && context->parentBody != context->parentTitle) {
      lines.push_back("Parent atom body: \"" + context->parentBody + "\"");
    }
    contextBlock = "\nCONTEXT (use only to resolve references — do not include in output):\n";
    // Newlines go between the lines only; the one that ends the block is added after the loop.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) contextBlock += "\n";
      contextBlock += lines[i];
    }
    contextBlock += "\n";
  }
  return fill(kChunkPrompt, {{"title", std::string(title)}, {"context", contextBlock}});
}

// An ancestor "Food" without text and a node "Pasta" with the text "Boil it" give the lines "[0]
// Food" and "[1] Pasta: Boil it", and k is 1. With no ancestors the node is [0] and k is 0.
std::string buildChainPrompt(const std::vector<ChainLink>& ancestors, const ChainLink& node) {
  std::string chain;
  auto addLine = [&](std::size_t index, const ChainLink& link) {
    if (index > 0) chain += "\n";
    chain += "[" + std::to_string(index) + "] " + link.title;
    // Text that is empty or the same as the title is dropped, which covers an ancestor whose title
    // stands in for its body.
    if (!link.text.empty() && link.text != link.title) chain += ": " + link.text;
  };
  for (std::size_t i = 0; i < ancestors.size(); ++i) addLine(i, ancestors[i]);
  addLine(ancestors.size(), node);
  return fill(kChainPrompt, {{"chain", chain}, {"k", std::to_string(ancestors.size())}});
}

}  // namespace model
