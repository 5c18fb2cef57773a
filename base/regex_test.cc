/*
 * Checks that base::Regex gives patterns their script meaning and reports failure in the form its
 * callers rely on. Two tables drive the searches and the splits, and each row compiles its own
 * Regex, so nothing carries over between rows. The other tests cover byte offsets, anchoring,
 * broken UTF-8, the match limit, compile errors and use from several threads.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace base {
namespace {

struct Case {
  const char* pattern;
  RegexOptions options;
  std::string subject;
  const char* expected;  // the matched text, or nullptr for no match
};

constexpr RegexOptions kPlain{};
constexpr RegexOptions kI{.caseless = true};
constexpr RegexOptions kM{.multiline = true};

// Where PCRE2's own meaning would differ from the script engine's.
TEST(RegexTest, PatternsKeepTheirScriptMeaning) {
  const std::vector<Case> cases = {
      // \s is the script engine's Unicode white space, \S its complement.
      {"a\\sb", kPlain, "a\u00a0b", "a\u00a0b"},
      {"a\\sb", kPlain, "a\u2028b", "a\u2028b"},
      {"a\\sb", kPlain, "a\ufeffb", "a\ufeffb"},
      {"a\\sb", kPlain, "a\u3000b", "a\u3000b"},
      {"a\\sb", kPlain, "a\u0085b", nullptr},  // NEL is not white space there
      {"a\\sb", kPlain, "a\u200bb", nullptr},  // nor is the zero-width space
      {"a\\Sb", kPlain, "a\u00a0b", nullptr},
      {"a[^\\s]b", kPlain, "a\u00a0b", nullptr},
      {"a[\\S]b", kPlain, "a\u00e9b", "a\u00e9b"},
      {"[\\s\\S]+", kPlain, "x\n\u2029\U0001F600y", "x\n\u2029\U0001F600y"},
      {"K[\\S\\s]+", kI, "k\n\u2029\U0001F600", "k\n\u2029\U0001F600"},
      {"a[^]+", kI, "A\r\u2028", "A\r\u2028"},
      // \w, \d and \b are ASCII.
      {"\\w+", kPlain, "caf\u00e9", "caf"},
      {"\\d", kPlain, "\u0663", nullptr},
      {"\\bx", kPlain, "\u00e9x", "x"},
      // . stops at every line terminator.
      {"a.b", kPlain, "a\rb", nullptr},
      {"a.b", kPlain, "a\u2028b", nullptr},
      {"a.b", kPlain, "a\u00e9b", "a\u00e9b"},
      // $ without multi-line is the very end; anchors with it are line ends of all kinds.
      {"a$", kPlain, "a\n", nullptr},
      {"^b", kPlain, "a\nb", nullptr},
      {"^b", kM, "a\rb", "b"},
      {"^b", kM, "a\u2028b", "b"},
      {"a$", kM, "a\r\nb", "a"},
      // Caseless ASCII letters fold only with ASCII letters; others fold as Unicode does.
      {"sure", kI, "SURE", "SURE"},
      {"sure", kI, "\u017fure", nullptr},
      {"ok", kI, "o\u212a", nullptr},
      {"questo \u00e8", kI, "QUESTO \u00c8", "QUESTO \u00c8"},
      // Escapes and classes of the script syntax.
      {"\\v", kPlain, "\v", "\v"},
      {"\\u00e9", kPlain, "\u00e9", "\u00e9"},
      {"\\h", kPlain, "h", "h"},
      {"[[:a]+", kPlain, "a:[", "a:["},
      {"a[]", kPlain, "a", nullptr},
      {"a[^]b", kPlain, "a\nb", "a\nb"},
      // Lazy quantifiers and look-ahead.
      {"<b>([\\s\\S]*?)</b>", kPlain, "<b>1</b><b>2</b>", "<b>1</b>"},
      {"x(?=y)", kPlain, "xz xy", "x"},
      {"(?<n>k)\\k<n>", kI, "kk", "kk"},
  };
  for (const Case& c : cases) {
    const Regex regex(c.pattern, c.options);
    auto match = regex.search(c.subject);
    if (!c.expected) {
      EXPECT_FALSE(match) << c.pattern << " on " << c.subject;
    } else {
      // ASSERT leaves the whole test on failure, so an empty optional is never dereferenced below,
      // but the remaining rows are then not run.
      ASSERT_TRUE(match) << c.pattern << " on " << c.subject;
      EXPECT_EQ(match->group(c.subject, 0), c.expected) << c.pattern;
    }
  }
}

TEST(RegexTest, GroupsAndPositionsAreByteOffsetsOnCharacterBoundaries) {
  const Regex regex("(\u00e9+)(x)?");
  // The bytes are a at 0, the two-byte letters at 1 and 3, and b at 5, so the greedy group spans 1
  // to 5.
  const std::string subject = "a\u00e9\u00e9b";
  auto match = regex.search(subject);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->begin(), 1U);
  EXPECT_EQ(match->end(), 5U);
  EXPECT_EQ(match->group(subject, 1), "\u00e9\u00e9");
  EXPECT_FALSE(match->has(2));
  EXPECT_EQ(match->group(subject, 2), "");

  EXPECT_FALSE(regex.search(subject, 5));
  // An offset past the six-byte subject is reported as no match, not as an error.
  EXPECT_FALSE(regex.search(subject, 99));
}

TEST(RegexTest, MatchAtIsAnchoredAtTheOffset) {
  const Regex regex("b+");
  EXPECT_FALSE(regex.matchAt("abb", 0));
  auto match = regex.matchAt("abb", 1);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->end(), 3U);
  // Anchoring belongs to the single call, so the same object can serve both kinds of search.
  EXPECT_TRUE(regex.search("abb"));  // the plain search still scans
}

TEST(RegexTest, SplitFollowsTheScriptRules) {
  struct SplitCase {
    const char* pattern;
    RegexOptions options;
    std::string subject;
    std::vector<std::string> pieces;
  };
  // For "(?=x)" on "axbxc" the empty matches at 1 and 3 cut without consuming anything, so each x
  // stays with the piece it starts. A match with length does cut at the start, which is why
  // "\n\na" yields a leading empty piece.
  const std::vector<SplitCase> cases = {
      {"(?=x)", kPlain, "axbxc", {"a", "xb", "xc"}},
      {"(?=x)", kPlain, "xa", {"xa"}},  // an empty match at the start does not cut
      {"^(?=#)", kM, "# a\n# b", {"# a\n", "# b"}},
      {"\\n{2,}", kPlain, "a\n\nb\n\n\nc", {"a", "b", "c"}},
      {"\\n{2,}", kPlain, "a\r\n\r\nb", {"a\r\n\r\nb"}},
      {"\\n{2,}", kPlain, "\n\na", {"", "a"}},
      {"x", kPlain, "", {""}},
      {"(?=\u00e9)", kPlain, "\u00e9\u00e9", {"\u00e9", "\u00e9"}},
  };
  for (const SplitCase& c : cases) {
    const Regex regex(c.pattern, c.options);
    std::vector<std::string> pieces;
    // The pieces are views into c.subject; copying them into strings gives both sides of the
    // comparison the same type.
    for (std::string_view piece : regex.split(c.subject)) pieces.emplace_back(piece);
    EXPECT_EQ(pieces, c.pieces) << c.pattern;
  }
}

TEST(RegexTest, InvalidUtf8NeverMatchesButTheTextAroundItDoes) {
  // The s suffix keeps the text after the embedded NUL. Offsets are a 0, the invalid bytes 1 and
  // 2, z 3, NUL 4 and b 5.
  const std::string subject = "a\xff\xc3z\0b"s;
  EXPECT_EQ(Regex("b").search(subject)->begin(), 5U);
  EXPECT_EQ(Regex("[\\s\\S]+").search(subject)->group(subject, 0), "a");
  EXPECT_EQ(Regex("z\\x00b").search(subject)->begin(), 3U);
  EXPECT_EQ(Regex("(?=z)").split(subject).size(), 2U);
}

TEST(RegexTest, ALimitHitIsNoMatchNotAnError) {
  // Nested quantifiers can divide 40 letters in about 2^39 ways, and the final b defeats them all,
  // so the lowered limit is reached quickly.
  const Regex catastrophic("(a+)+$", {}, RegexLimits{.match = 100'000});
  const std::string subject = std::string(40, 'a') + "b";
  EXPECT_FALSE(catastrophic.search(subject));
  EXPECT_FALSE(catastrophic.matchAt(subject, 0));
  // One hit for each of the two calls above.
  EXPECT_EQ(catastrophic.limitHits(), 2U);
  EXPECT_TRUE(catastrophic.search("aaa"));
}

TEST(RegexTest, ABadPatternThrowsWithPcreText) {
  try {
    Regex regex("(unclosed");
    // Reached only if construction succeeds.
    FAIL() << "compiled";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos);
  }
}

TEST(RegexTest, OneRegexServesManyThreadsAtOnce) {
  // At offset 0 the word is x, and after the line feed comes u instead of a colon, so matchAt
  // fails there. The search succeeds at offset 2, where group 2 grows lazily to the end of the
  // text.
  const Regex regex("^(\\w+)\\s*:\\s*([\\s\\S]*?)$", {.multiline = true});
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed;
  // the totals are read after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string subject = "x\nuser" + std::to_string(t) + " : said " + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        auto match = regex.search(subject);
        if (!match || match->group(subject, 2) != "said " + std::to_string(t)) ++failures[t];
        if (regex.matchAt(subject, 0)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace base
