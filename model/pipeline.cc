#include "model/pipeline.h"

#include <optional>
#include <utility>

#include "model/noise_filter.h"
#include "model/syntactic_parser.h"

namespace model {
namespace {

std::vector<Section> syntacticSections(const std::string& text, FormatKind kind, bool deep) {
  // Only the splitter of the detected kind runs; an empty result is not retried with another.
  switch (kind) {
    case FormatKind::kHtml:
      return splitHtmlSections(text, deep);
    case FormatKind::kChat:
      return splitChatTurns(text);
    case FormatKind::kMarkdown:
      return splitMarkdownSections(text);
    case FormatKind::kText:
      break;
  }
  return {};
}

}  // namespace

base::Task<std::vector<Atom>> Pipeline::pageToAtoms(std::string text, std::string sessionId,
                                                    std::string fallbackTitle, bool includeNoise) {
  // A settings change while a model request runs applies to the next call, not halfway
  // through this one.
  const base::Choice<ParserMode> mode = settings_.parserMode;
  const bool accurateNoise = settings_.accurateNoise;
  const bool deep = settings_.syntacticDeep;
  const std::string parserModel = settings_.parserModel;

  if (!includeNoise) {
    text = filterNoiseHeuristic(text);
    if (accurateNoise) text = co_await parseModel_.filterNoiseWithModel(std::move(text));
  }

  const FormatKind kind = detectFormat(text);
  const bool semanticPage = mode == ParserMode::kSemantic && kind == FormatKind::kHtml;
  if (semanticPage) text = stripTags(text);

  // A page reduced to one line of plain text would title its root with that whole line; the
  // page's own title names it better.
  std::string title = mode == ParserMode::kSyntactic || semanticPage
                          ? fallbackTitle
                          : deriveRootTitle(text, fallbackTitle);

  std::vector<Section> sections;
  if (mode == ParserMode::kAi) {
    sections = splitMarkdownSections(text);
  } else if (mode == ParserMode::kSyntactic) {
    sections = syntacticSections(text, kind, deep);
  } else if (mode == ParserMode::kSemantic) {
    std::optional<std::vector<Section>> found =
        co_await parseModel_.extractFirstLevelFallback(text, ParserMode::kSemantic, parserModel);
    if (found) sections = std::move(*found);
  }

  Atom root = makeRootAtom(std::move(title), std::move(text), sessionId, "");
  if (sections.empty()) {
    root.unstructured = true;
    co_return onlyAtom(std::move(root));
  }
  std::vector<Atom> children = sectionsToAtoms(sections, sessionId, root.id, 1);
  root.children_parsed = true;
  std::vector<Atom> atoms;
  atoms.reserve(children.size() + 1);
  atoms.push_back(std::move(root));
  for (Atom& child : children) atoms.push_back(std::move(child));
  co_return atoms;
}

}  // namespace model
