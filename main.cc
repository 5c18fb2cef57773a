/*
 * Writes each prompt to its own .got file in the working directory, replacing an earlier one; the
 * literal {title} and {chain} show where built prompts place their values.
 */
#include "model/prompts.h"
#include "model/chat_providers.h"
#include <fstream>
int main(){
  auto w=[](const char*n, std::string_view s){std::ofstream(n)<<s;};
  w("NOISE_PROMPT.got",model::NOISE_PROMPT);
  w("FIRST_LEVEL_PROMPT.got",model::FIRST_LEVEL_PROMPT);
  w("SEMANTIC_FIRST_LEVEL_PROMPT.got",model::SEMANTIC_FIRST_LEVEL_PROMPT);
  w("STRUCTURE_EXTRACTOR_PROMPT.got",model::STRUCTURE_EXTRACTOR_PROMPT);
  w("chunk.got",model::buildChunkPrompt("{title}",nullptr));
  w("chain.got",model::buildChainPrompt({},model::ChainLink{"{chain}",""}));
  w("CHAT.got",model::CHAT_SYSTEM_PROMPT);
}
