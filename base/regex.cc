#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "base/utf8.h"

namespace base {
namespace {

// The script engine's white space as class items, and its complement over all code points.
constexpr std::string_view kSpaceItems =
    "\\t\\n\\x0b\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}\\x{feff}";
constexpr std::string_view kNonSpaceItems =
    "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}"
    "\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}"
    "\\x{3001}-\\x{fefe}\\x{ff00}-\\x{10ffff}";
constexpr std::string_view kNotLineEnd = "[^\\n\\r\\x{2028}\\x{2029}]";
// Any one character, "[^]" and "[\s\S]" in a script. Not the class of every code point:
// with caseless matching PCRE2 takes milliseconds to compile that, which the command line
// would pay on every run; nor a group such as "(?s:.)", which a lazy repeat over a long
// section runs out of JIT stack with.
constexpr std::string_view kAnyCharacter = "[\\d\\D]";

// Escaped letters that mean something in a script pattern; any other escaped letter is
// the letter itself there, while PCRE2 gives many of them a meaning of its own.
bool isScriptEscapeLetter(char c) {
  return std::string_view("dDwWsSbBtnvfrcxk").find(c) != std::string_view::npos;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void appendLiteral(std::string& out, char c, bool caseless) {
  if (caseless && (c == 'k' || c == 'K' || c == 's' || c == 'S')) {
    const char lower = static_cast<char>(c | 0x20);
    const char upper = static_cast<char>(c & ~0x20);
    out += "(?-i:[";
    out += lower;
    out += upper;
    out += "])";
  } else {
    out += c;
  }
}

// Copies a group name ("name>") verbatim so that its letters are not rewritten.
std::size_t copyName(std::string_view pattern, std::size_t i, std::string& out) {
  while (i < pattern.size() && pattern[i] != '>') out += pattern[i++];
  return i;  // at '>' (copied by the caller's loop) or the end
}

std::string translate(std::string_view pattern, const RegexOptions& options) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        if (inClass) {
          out += kSpaceItems;
        } else {
          out += '[';
          out += kSpaceItems;
          out += ']';
        }
      } else if (next == 'S') {
        if (inClass) {
          out += kNonSpaceItems;
        } else {
          out += "[^";
          out += kSpaceItems;
          out += ']';
        }
      } else if (next == 'v') {
        out += "\\x0b";
      } else if (next == 'u' && i + 4 < pattern.size() &&
                 std::all_of(pattern.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             pattern.begin() + static_cast<std::ptrdiff_t>(i) + 5,
                             [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); })) {
        out += "\\x{";
        out += pattern.substr(i + 1, 4);
        out += '}';
        i += 4;
      } else if (next == 'k' && !inClass && i + 1 < pattern.size() && pattern[i + 1] == '<') {
        out += "\\k";
        i = copyName(pattern, i + 1, out) - 1;
      } else if (isAsciiLetter(next) && !isScriptEscapeLetter(next)) {
        if (inClass) {
          out += next;
        } else {
          appendLiteral(out, next, options.caseless);
        }
      } else {
        out += '\\';
        out += next;
      }
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      if (c == '[') {
        out += "\\[";
      } else {
        out += c;
      }
      continue;
    }
    switch (c) {
      case '[':
        if (pattern.substr(i, 2) == "[]") {
          out += "(?!)";
          ++i;
        } else if (pattern.substr(i, 3) == "[^]") {
          out += kAnyCharacter;
          i += 2;
        } else if (pattern.substr(i, 6) == "[\\s\\S]" || pattern.substr(i, 6) == "[\\S\\s]") {
          out += kAnyCharacter;
          i += 5;
        } else {
          inClass = true;
          out += '[';
          if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
        }
        break;
      case '.':
        out += kNotLineEnd;
        break;
      case '^':
        out += options.multiline ? "(?<!" + std::string(kNotLineEnd) + ")" : "^";
        break;
      case '$':
        out += options.multiline ? "(?!" + std::string(kNotLineEnd) + ")" : "\\z";
        break;
      case '(':
        out += c;
        // A named group's name is copied as it stands.
        if (pattern.substr(i + 1, 2) == "?<" && i + 3 < pattern.size() && pattern[i + 3] != '=' &&
            pattern[i + 3] != '!') {
          out += "?<";
          i = copyName(pattern, i + 3, out) - 1;
        }
        break;
      default:
        appendLiteral(out, c, options.caseless);
    }
  }
  return out;
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct ContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

constexpr std::uint32_t kThreadMatchPairs = 32;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// What a thread needs to run matches: made on the thread's first match, freed at its end.
struct ThreadMatchState {
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context{
      pcre2_match_context_create(nullptr)};
  std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jitStack{
      pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};
  MatchData data{pcre2_match_data_create(kThreadMatchPairs, nullptr)};

  ThreadMatchState() {
    if (!context || !data) throw std::bad_alloc();
    // Without a stack of its own the JIT uses a small one on the machine stack.
    if (jitStack) pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());
  }
};

ThreadMatchState& threadState() {
  thread_local ThreadMatchState state;
  return state;
}

bool isLimitError(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
         rc == PCRE2_ERROR_NOMEMORY;
}

using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// Compiles and JIT-compiles a translated pattern; throws on a bad pattern.
Code compile(const std::string& translated, std::uint32_t flags, std::string_view original) {
  std::unique_ptr<pcre2_compile_context, ContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), flags,
                          &error, &errorOffset, context.get()));
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("regular expression /" + std::string(original) +
                                "/: " + reinterpret_cast<const char*>(message));
  }
  // Without the JIT (an unsupported machine, no executable memory) the interpreter runs
  // the same pattern with the same results, only slower.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

}  // namespace

struct Regex::Compiled {
  std::string translated;
  std::uint32_t flags = 0;
  Code code;
  // The same pattern compiled anchored, made on the first matchAt: anchoring at match time
  // would bypass the JIT.
  Code anchored;
  std::once_flag anchoredOnce;
  RegexLimits limits;
  std::uint32_t captureCount = 0;
};

std::string_view Regex::Match::group(std::string_view subject, std::size_t index) const {
  if (!has(index)) return {};
  return subject.substr(spans[index].first, spans[index].second - spans[index].first);
}

Regex::Regex(std::string_view pattern, RegexOptions options, RegexLimits limits)
    : compiled_(std::make_unique<Compiled>()) {
  compiled_->translated = translate(pattern, options);
  compiled_->flags =
      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_NEVER_UCP;
  if (options.caseless) compiled_->flags |= PCRE2_CASELESS;
  compiled_->code = compile(compiled_->translated, compiled_->flags, pattern);
  pcre2_pattern_info(compiled_->code.get(), PCRE2_INFO_CAPTURECOUNT, &compiled_->captureCount);
  compiled_->limits = limits;
}

Regex::~Regex() = default;

bool Regex::execute(std::string_view subject, std::size_t offset, bool anchored, Match* out) const {
  if (offset > subject.size()) return false;
  ThreadMatchState& state = threadState();
  pcre2_match_context* context = state.context.get();
  pcre2_set_match_limit(context, compiled_->limits.match);
  pcre2_set_depth_limit(context, compiled_->limits.depth);
  pcre2_set_heap_limit(context, compiled_->limits.heapKib);

  MatchData own;
  pcre2_match_data* data = state.data.get();
  if (compiled_->captureCount + 1 > kThreadMatchPairs) {
    own.reset(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
    if (!own) return false;
    data = own.get();
  }
  pcre2_code* code = compiled_->code.get();
  if (anchored) {
    std::call_once(compiled_->anchoredOnce, [&] {
      compiled_->anchored =
          compile(compiled_->translated, compiled_->flags | PCRE2_ANCHORED, compiled_->translated);
    });
    code = compiled_->anchored.get();
  }
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             offset, 0, data, context);
  if (rc < 0) {
    if (isLimitError(rc)) limitHits_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!out) return true;
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
  out->spans.assign(compiled_->captureCount + 1, {npos, npos});
  for (std::size_t g = 0; g < out->spans.size(); ++g) {
    if (vector[2 * g] == PCRE2_UNSET) continue;
    out->spans[g] = {vector[2 * g], vector[2 * g + 1]};
  }
  return true;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t from) const {
  Match match;
  if (!execute(subject, from, false, &match)) return std::nullopt;
  return match;
}

std::optional<Regex::Match> Regex::matchAt(std::string_view subject, std::size_t at) const {
  Match match;
  if (!execute(subject, at, true, &match)) return std::nullopt;
  return match;
}

bool Regex::test(std::string_view subject) const {
  return execute(subject, 0, false, nullptr);
}

std::vector<std::string_view> Regex::split(std::string_view subject) const {
  std::vector<std::string_view> pieces;
  if (subject.empty()) {
    if (!search(subject)) pieces.emplace_back();
    return pieces;
  }
  std::size_t pieceStart = 0;
  std::size_t from = 0;
  while (from < subject.size()) {
    auto match = search(subject, from);
    if (!match || match->begin() >= subject.size()) break;
    if (match->end() == pieceStart) {
      // An empty match where the piece starts: look again one character further.
      from = match->begin() + charLengthAt(subject, match->begin());
      continue;
    }
    pieces.push_back(subject.substr(pieceStart, match->begin() - pieceStart));
    pieceStart = match->end();
    from = pieceStart;
  }
  pieces.push_back(subject.substr(pieceStart));
  return pieces;
}

}  // namespace base
