#include "store/markdown_outline.h"

#include <cctype>
#include <string_view>
#include <unordered_map>

#include "base/utf8.h"
#include "store/atom_tree.h"
#include "store/exported_text.h"
#include "store/markdown_text.h"

namespace store {
namespace {

constexpr int kHeadingLevels = 6;
constexpr std::string_view kNoiseMark = " (noise)";

// Text at the start of a list item that a reader would take for the start of a block of
// its own (a heading, a quote, a nested list, a fence) is escaped.
std::string listItemText(std::string_view text) {
  std::string line(base::trimJs(singleLine(text)));
  if (line.empty()) return line;
  if (std::string_view("#>-+*`~=").find(line.front()) != std::string_view::npos) {
    return "\\" + line;
  }
  std::size_t digits = 0;
  while (digits < line.size() && digits < 10 &&
         std::isdigit(static_cast<unsigned char>(line[digits]))) {
    ++digits;
  }
  if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
    line.insert(digits, "\\");
  }
  return line;
}

bool isSetextUnderline(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  if (at == line.size() || (line[at] != '=' && line[at] != '-')) return false;
  const char marker = line[at];
  while (at < line.size() && line[at] == marker) ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
  return at == line.size();
}

// The body's lines, each with `indent` before it (blank lines stay empty). A heading line
// outside code gets its "#" escaped; a line that would underline the paragraph above into
// a heading gets a blank line before it, so it stays the rule or text it was.
std::string bodyBlock(std::string_view body, std::string_view indent) {
  std::string out;
  FenceTracker fences;
  bool afterText = false;
  std::size_t start = 0;
  // Leading blank lines are dropped.
  while (start < body.size()) {
    const std::size_t end = body.find('\n', start);
    if (!base::trimJs(body.substr(start, end - start)).empty()) break;
    start = end == std::string_view::npos ? body.size() : end + 1;
  }
  body = base::trimEndJs(body.substr(start));
  for (start = 0; start <= body.size() && !body.empty();) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string line(body.substr(start, end - start));
    const bool blank = base::trimJs(line).empty();
    if (!fences.inCode(line)) {
      if (headingText(line)) {
        line.insert(line.find('#'), "\\");
      } else if (afterText && isSetextUnderline(line)) {
        out += '\n';
      }
    }
    if (!out.empty()) out += '\n';
    if (!blank) out += std::string(indent) + line;
    afterText = !blank;
    start = end + 1;
  }
  return out;
}

}  // namespace

base::FileFilter markdownFileFilter() {
  return {"Markdown", {"md"}};
}

std::string markdownOutline(const std::vector<model::Atom>& atoms,
                            const std::vector<SkiaLink>& links, bool includeNoise) {
  std::function<bool(const model::Atom&)> keep;
  if (!includeNoise) keep = [](const model::Atom& atom) { return !atom.noise; };
  const std::vector<TreeVisit> visits = walkAtomTree(atoms, keep);
  const ExportedBodies bodies(atoms);

  std::string out;
  auto addBlock = [&out](const std::string& block) {
    if (block.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += block;
  };
  std::unordered_map<std::string_view, const model::Atom*> written;
  for (const TreeVisit& visit : visits) {
    const model::Atom& atom = atoms[visit.index];
    written.emplace(atom.id, &atom);
    std::string title = atom.title;
    if (atom.noise) title += kNoiseMark;
    if (visit.depth < kHeadingLevels) {
      addBlock(headingLine(visit.depth + 1, title));
      addBlock(bodyBlock(bodies[visit.index], ""));
    } else {
      const std::string indent(static_cast<std::size_t>(2 * (visit.depth - kHeadingLevels)), ' ');
      addBlock(indent + "- " + listItemText(title));
      addBlock(bodyBlock(bodies[visit.index], indent + "  "));
    }
  }

  std::string linkList;
  for (const SkiaLink& link : links) {
    auto from = written.find(link.from_id);
    auto to = written.find(link.to_id);
    if (from == written.end() || to == written.end()) continue;
    std::string line = from->second->title + " \u2192 " + to->second->title;
    if (link.note) line += ": " + *link.note;
    if (!linkList.empty()) linkList += '\n';
    linkList += "- " + listItemText(line);
  }
  if (!linkList.empty()) {
    addBlock("---");
    addBlock(linkList);
  }
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace store
