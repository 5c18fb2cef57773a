/*
 * Writes and reads Markdown heading lines and tracks fenced code. headingText() and
 * FenceTracker::inCode() both pass a line through withoutCr() and blockStart() first, so they
 * agree on line ends and indentation. FenceTracker alone keeps state between calls, so its answer
 * depends on the lines it has seen.
 */
#include "store/markdown_text.h"

namespace store {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view withoutCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The line without the up to three blanks that may stand before a block's marker, or
// nullopt when it is indented further (code, for a reader).
std::optional<std::string_view> blockStart(std::string_view line) {
  // Only blanks count: a tab stays in the result, where it is neither "#" nor a fence character,
  // so a line indented by a tab matches nothing.
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  if (spaces > 3) return std::nullopt;
  return line.substr(spaces);
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string singleLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string headingLine(int level, std::string_view text) {
  std::string line(static_cast<std::size_t>(level), '#');
  line.push_back(' ');
  line += singleLine(text);
  // The substring starts at the blank after the marker, so the marker's own "#" characters do not
  // count when the text is empty.
  if (trimBlanks(line.substr(static_cast<std::size_t>(level))).ends_with('#')) line += " #";
  return line;
}

std::optional<std::string> headingText(std::string_view line) {
  std::optional<std::string_view> start = blockStart(withoutCr(line));
  if (!start) return std::nullopt;
  std::string_view rest = *start;
  std::size_t hashes = 0;
  while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  if (hashes < rest.size() && !isBlank(rest[hashes])) return std::nullopt;
  std::string_view content = trimBlanks(rest.substr(hashes));
  // A closing run of "#" counts only when a blank stands before it (or nothing does).
  std::size_t end = content.size();
  while (end > 0 && content[end - 1] == '#') --end;
  // "Title ###" has `end` at 6 with a blank before it and becomes "Title"; in "x#" the character
  // before is "x", so the "#" stays.
  if (end < content.size() && (end == 0 || isBlank(content[end - 1]))) {
    content = trimBlanks(content.substr(0, end));
  }
  return std::string(content);
}

bool FenceTracker::inCode(std::string_view line) {
  std::optional<std::string_view> start = blockStart(withoutCr(line));
  std::size_t run = 0;
  char marker = 0;
  if (start && !start->empty() && (start->front() == '`' || start->front() == '~')) {
    marker = start->front();
    while (run < start->size() && (*start)[run] == marker) ++run;
  }
  if (fence_ != 0) {
    // `marker` can equal a non-zero fence_ only when `start` holds a value, so it may be read
    // here. A shorter run, or one with text after it, is content of the block.
    if (marker == fence_ && run >= length_ && trimBlanks(start->substr(run)).empty()) {
      fence_ = 0;
    }
    return true;
  }
  // A backtick later on the line makes the run inline code, not a fence; tildes have no such
  // limit.
  if (run >= 3 && !(marker == '`' && start->substr(run).find('`') != std::string_view::npos)) {
    fence_ = marker;
    length_ = run;
    return true;
  }
  return false;
}

}  // namespace store
