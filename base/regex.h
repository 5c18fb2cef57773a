// Regular expressions with the script engine's meaning, over UTF-8 text, run by PCRE2.
//
// Every pattern of the program is written as the interface's scripts would write it and
// keeps that meaning here. The pattern is rewritten once, at construction, before PCRE2
// compiles and JIT-compiles it:
//   - `\s` and `\S` are the script engine's white space (see base/utf8.h), not PCRE2's
//     ASCII set; `\w`, `\d` and `\b` stay ASCII (PCRE2 runs without Unicode properties);
//   - `.` stops at line feed, carriage return, U+2028 and U+2029;
//   - `^` and `$` anchor the whole text, or with `multiline` also the positions after and
//     before each of those line terminators; `$` never matches before a final line feed;
//   - with `caseless`, ASCII letters never match a non-ASCII letter (PCRE2 would let 'k'
//     match the Kelvin sign and 's' the long s); other letters fold as Unicode does;
//   - `\v` is the vertical tab, `\uhhhh` a code point, `[]` matches nothing and `[^]`
//     anything, an escaped letter without a meaning is the letter itself, and `[` inside a
//     class is literal.
// Inside a class, caseless matching of 'k' and 's' keeps PCRE2's folding.
//
// Positions are byte offsets into the subject and always fall on character boundaries.
// Invalid UTF-8 in a subject never crashes a match: an invalid byte matches nothing, not
// even `[\s\S]`, so callers that need matches across it repair the text first
// (base::ValidUtf8).
//
// Limits: each match runs under a match limit, a depth and heap limit (interpreter) and a
// JIT stack of bounded size. A match that reaches a limit counts as "no match" for that
// call and is counted in `limitHits()`; it never throws.
//
// Threads: a Regex is immutable after construction and may be used from any number of
// threads at once. Match data and the JIT stack are per thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;
};

struct RegexLimits {
  // PCRE2 match limit (it also bounds the JIT). High enough for a lazy scan across a
  // 10 MB section, which the JIT counts step by step.
  std::uint32_t match = 100'000'000;
  std::uint32_t depth = 1'000'000;  // backtracking depth (interpreter)
  std::uint32_t heapKib = 65'536;   // backtracking heap (interpreter)
};

class Regex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Byte spans of the whole match (group 0) and of each capture group; an unset group
  // has begin == npos.
  struct Match {
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    std::size_t begin() const { return spans[0].first; }
    std::size_t end() const { return spans[0].second; }
    bool has(std::size_t group) const { return group < spans.size() && spans[group].first != npos; }
    // The group's text in `subject` (empty when unset).
    std::string_view group(std::string_view subject, std::size_t index) const;
  };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, RegexOptions options = {}, RegexLimits limits = {});
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match starting at or after byte `from`.
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  // A match that starts exactly at byte `at`.
  std::optional<Match> matchAt(std::string_view subject, std::size_t at) const;
  // Whether the pattern matches anywhere (cheaper than search: no spans are copied).
  bool test(std::string_view subject) const;

  // The script `split`: the pieces between matches, where an empty match at the start of
  // a piece does not cut and a match at the very end is ignored. Capture groups are not
  // spliced into the result. A look-ahead pattern therefore cuts before each position
  // where it holds.
  std::vector<std::string_view> split(std::string_view subject) const;

  // How many matches ended at a limit (and so reported no match).
  std::uint64_t limitHits() const { return limitHits_.load(std::memory_order_relaxed); }

 private:
  // Runs one match; fills `out` (when given) on success.
  bool execute(std::string_view subject, std::size_t offset, bool anchored, Match* out) const;

  struct Compiled;
  std::unique_ptr<Compiled> compiled_;  // the pcre2_code and the limits
  mutable std::atomic<std::uint64_t> limitHits_{0};
};

}  // namespace base
