// The fixed prompts of the parse-model jobs and the two prompts built per atom. The texts are
// part of the program's behaviour: every byte (blank lines, quotation marks, dashes) is what
// the models were tuned against. Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace model {

extern const std::string_view NOISE_PROMPT;
extern const std::string_view FIRST_LEVEL_PROMPT;
extern const std::string_view SEMANTIC_FIRST_LEVEL_PROMPT;
extern const std::string_view STRUCTURE_EXTRACTOR_PROMPT;

// The context of a semantic decomposition: the atom's parent and the titles of at most two
// further ancestors above it, the one nearest the root first.
struct DecomposeContext {
  std::string parentTitle;
  std::string parentBody;
  std::vector<std::string> ancestorTitles;
};

// One element of a decomposition chain: an ancestor (text = its body, or its title when the
// body is empty) or the atom itself (text = its raw content without tags, trimmed).
struct ChainLink {
  std::string title;
  std::string text;
};

std::string buildChunkPrompt(std::string_view title, const DecomposeContext* context);

// `ancestors` root first; `node` is the atom being decomposed.
std::string buildChainPrompt(const std::vector<ChainLink>& ancestors, const ChainLink& node);

}  // namespace model
