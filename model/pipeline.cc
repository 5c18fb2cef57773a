#include "model/pipeline.h"

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/runtime.h"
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

// A text parsed as far as it goes without a model: the text the root keeps, its title and
// the sections (none yet in semantic mode, whose sections come from the parse model).
struct Parsed {
  std::string text;
  std::string title;
  std::vector<Section> sections;
};

Parsed parse(std::string text, const base::Choice<ParserMode>& mode, bool deep,
             const std::string& fallbackTitle) {
  const FormatKind kind = detectFormat(text);
  const bool semanticPage = mode == ParserMode::kSemantic && kind == FormatKind::kHtml;
  if (semanticPage) text = stripTags(text);
  Parsed out;
  // A page reduced to one line of plain text would title its root with that whole line; the
  // page's own title names it better.
  out.title = mode == ParserMode::kSyntactic || semanticPage ? fallbackTitle
                                                             : deriveRootTitle(text, fallbackTitle);
  if (mode == ParserMode::kAi) {
    out.sections = splitMarkdownSections(text);
  } else if (mode == ParserMode::kSyntactic) {
    out.sections = syntacticSections(text, kind, deep);
  }
  out.text = std::move(text);
  return out;
}

std::vector<Atom> atomsOf(Parsed parsed, const std::string& sessionId) {
  Atom root = makeRootAtom(std::move(parsed.title), std::move(parsed.text), sessionId, "");
  if (parsed.sections.empty()) {
    root.unstructured = true;
    return onlyAtom(std::move(root));
  }
  std::vector<Atom> children = sectionsToAtoms(std::move(parsed.sections), sessionId, root.id, 1);
  root.children_parsed = true;
  std::vector<Atom> atoms;
  atoms.reserve(children.size() + 1);
  atoms.push_back(std::move(root));
  for (Atom& child : children) atoms.push_back(std::move(child));
  return atoms;
}

// Below these sizes a text is worked on in place, where handing it to a worker and back
// would cost about as much as the work: an HTML parse runs at some 20 MB/s (64 KiB, 3 ms),
// the scans of the noise filter and the other splitters at about a gigabyte a second.
constexpr std::size_t kParseInPlaceBytes = std::size_t{64} << 10;
constexpr std::size_t kScanInPlaceBytes = std::size_t{1} << 20;

// `work`, done on the worker pool for a text of `bytes`, or in place below `inPlace`.
template <typename Work>
base::Task<std::invoke_result_t<Work&>> textWork(std::size_t bytes, std::size_t inPlace,
                                                 Work work) {
  if (bytes < inPlace) co_return work();
  co_return co_await base::onWorker(std::move(work));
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

  // The text work runs on the worker pool: a page can take a while, and the interface thread
  // must not wait for it.
  if (!includeNoise) {
    const std::size_t bytes = text.size();
    text = co_await textWork(bytes, kScanInPlaceBytes,
                             [input = std::move(text)] { return filterNoiseHeuristic(input); });
    if (accurateNoise) text = co_await parseModel_.filterNoiseWithModel(std::move(text));
  }
  const std::size_t bytes = text.size();
  if (mode != ParserMode::kSemantic) {
    const std::size_t inPlace =
        mode == ParserMode::kSyntactic && deep ? kParseInPlaceBytes : kScanInPlaceBytes;
    co_return co_await textWork(
        bytes, inPlace,
        [text = std::move(text), mode, deep, fallbackTitle = std::move(fallbackTitle),
         sessionId = std::move(sessionId)]() mutable {
          return atomsOf(parse(std::move(text), mode, deep, fallbackTitle), sessionId);
        });
  }
  Parsed parsed = co_await textWork(
      bytes, kScanInPlaceBytes,
      [text = std::move(text), mode, fallbackTitle = std::move(fallbackTitle)]() mutable {
        return parse(std::move(text), mode, false, fallbackTitle);
      });
  std::optional<std::vector<Section>> found = co_await parseModel_.extractFirstLevelFallback(
      parsed.text, ParserMode::kSemantic, parserModel);
  if (found) parsed.sections = std::move(*found);
  co_return atomsOf(std::move(parsed), sessionId);
}

}  // namespace model
