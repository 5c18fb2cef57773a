/*
 * Checks the UTF-8 helpers against literal inputs: repair together with validation, the white
 * space set, and lengths and cuts in UTF-16 units. Inputs mix valid text with stray and truncated
 * bytes, since the helpers must accept both.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace base {
namespace {

constexpr const char* kFffd = "\uFFFD";

TEST(Utf8Test, RepairReplacesEachMaximalInvalidSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
      {"a\xffz", "a"s + kFffd + "z"},
      {"a\xe2\x82z", "a"s + kFffd + "z"},                    // truncated three-byte sequence: one
      {"\xc0\xaf", std::string(kFffd) + kFffd},              // overlong lead bytes: one each
      {"\xed\xa0\x80", std::string(kFffd) + kFffd + kFffd},  // a surrogate
      {"\xf4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"end\xf0\x9f\x98", "end"s + kFffd},
      {"nul\0kept"s, "nul\0kept"s},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(toValidUtf8(input), expected);
    // Repair leaves a text unchanged exactly when it is valid, so the one table checks the
    // validator too.
    EXPECT_EQ(isValidUtf8(input), input == expected);
    // The temporary that may own the repaired copy lives until the comparison is done, so its view
    // is still good here.
    EXPECT_EQ(ValidUtf8(input).view(), expected);
  }
}

TEST(Utf8Test, WhiteSpaceIsTheScriptEnginesSet) {
  EXPECT_EQ(trimJs("\u00a0\ufeff\t a b\u2029\u3000\r\n"), "a b");
  EXPECT_EQ(trimJs("\u200bx\u0085"), "\u200bx\u0085");  // neither is white space there
  EXPECT_EQ(trimEndJs("  x \u2003"), "  x");
  EXPECT_EQ(trimJs("\xff \xa0"), "\xff \xa0");  // stray bytes are not spaces
  // The middle run of three characters becomes one blank, and the runs at both ends shrink to one
  // blank instead of vanishing.
  EXPECT_EQ(collapseJsSpace(" a\r\n\u00a0b\u205f\u2028"), " a b ");
  EXPECT_EQ(trimJs(" \t\n"), "");
}

TEST(Utf8Test, LengthsAndCutsCountUtf16UnitsWithoutSplittingCharacters) {
  const std::string text = "a\u00e9\U0001F600b";  // 1 + 1 + 2 + 1 units
  EXPECT_EQ(utf16Length(text), 5U);
  EXPECT_EQ(truncateUtf16(text, 2), "a\u00e9");
  EXPECT_EQ(truncateUtf16(text, 3), "a\u00e9");  // the emoji does not fit
  EXPECT_EQ(truncateUtf16(text, 4), "a\u00e9\U0001F600");
  EXPECT_EQ(truncateUtf16(text, 99), text);
  // Neither byte can start a character, so each counts as one unit.
  EXPECT_EQ(utf16Length("\xff\xfe"), 2U);
}

}  // namespace
}  // namespace base
