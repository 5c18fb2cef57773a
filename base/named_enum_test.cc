/*
 * Checks enumName, enumNamed and Choice on a small enum made for the purpose. Its enumNames() sits
 * in the same namespace as Shade, which is how argument-dependent lookup finds it.
 */
#include "base/named_enum.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace base {
namespace {

enum class Shade { kDark, kLight };

constexpr std::array<EnumName<Shade>, 2> enumNames(Shade) {
  return {{{Shade::kDark, "dark"}, {Shade::kLight, "light"}}};
}

TEST(NamedEnumTest, EveryValueReadsBackFromItsTextAndNothingElseReads) {
  for (Shade shade : {Shade::kDark, Shade::kLight}) {
    EXPECT_EQ(enumNamed<Shade>(enumName(shade)), shade);
  }
  EXPECT_EQ(enumName(Shade::kLight), "light");
  // "Dark" and "light " show that the comparison is exact, with no case folding and no trimming.
  for (std::string_view other : {"", "Dark", "light ", "dim"}) {
    EXPECT_EQ(enumNamed<Shade>(other), std::nullopt) << other;
  }
  static_assert(enumNamed<Shade>("dark") == Shade::kDark, "usable in constant expressions");
}

TEST(NamedEnumTest, AChoiceKeepsATextOutsideTheSetAsReadAndMatchesNoValue) {
  const Choice<Shade> known = Choice<Shade>::fromText("light");
  EXPECT_EQ(known, Shade::kLight);
  EXPECT_EQ(known, Choice<Shade>(Shade::kLight));
  EXPECT_EQ(known.text(), "light");

  const Choice<Shade> other = Choice<Shade>::fromText("Sepia");
  EXPECT_EQ(other.known(), std::nullopt);
  EXPECT_NE(other, Shade::kDark);
  EXPECT_NE(other, Shade::kLight);
  EXPECT_EQ(other.text(), "Sepia");
  // Neither side has a value here, so equality rests on the kept texts: the same text is equal,
  // another case is not.
  EXPECT_EQ(other, Choice<Shade>::fromText("Sepia"));
  EXPECT_NE(other, Choice<Shade>::fromText("sepia"));
  std::ostringstream printed;
  printed << other;
  EXPECT_EQ(printed.str(), "\"Sepia\"");
}

}  // namespace
}  // namespace base
