// libFuzzer target for the HTML parse: the input is markup, parsed as a fragment (what deep
// blocks do) and split into sections with deep blocks, as an expansion of a pasted page
// would. Besides the sanitizers' findings, it stops when a section names a parent that is
// not an earlier section, or when a walk of the parsed tree does not visit every top-level
// element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/html.h"
#include "model/syntactic_parser.h"

namespace {

void check(bool rule) {
  if (!rule) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view markup(reinterpret_cast<const char*>(data), size);

  const auto document = base::HtmlDocument::parseFragment(markup);
  std::size_t visited = 0;
  document.walk([&](const base::HtmlElement&) {
    ++visited;
    return true;
  });
  const auto topLevel = document.topLevel();
  check(visited >= topLevel.size());
  for (const auto& element : topLevel) (void)element.textContent();

  const auto sections = model::splitHtmlSections(markup, /*deep=*/true);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].parent_index) check(*sections[i].parent_index < i);
  }
  (void)model::stripTags(markup);
  return 0;
}
