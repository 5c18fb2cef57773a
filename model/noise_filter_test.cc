#include "model/noise_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model {
namespace {

TEST(NoiseFilterTest, DropsFillerParagraphsAndClosingFiller) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Great question!\n\nParis is the capital.\n\nLet me know if you have any questions.",
       "Paris is the capital."},
      {"Paris is the capital. Let me know if you have any questions.", "Paris is the capital."},
      // Filler that does not end the last paragraph stays.
      {"Let me know if you have any questions, then read on.\n\nParis.",
       "Let me know if you have any questions, then read on.\n\nParis."},
      {"Paris. Feel free to ask!\n\nLyon.", "Paris. Feel free to ask!\n\nLyon."},
      // Tail patterns run in order on what the previous ones left.
      {"Done. Does this help? I hope this was helpful.", "Done."},
      {"Fatto.\n\n\n\nCerto!\n\nRoma. Fammi sapere se hai altre domande.", "Fatto.\n\nRoma."},
      {"SURE!\n\nx\n\nDon't forget to subscribe and share\n\n  Follow me on X", "x"},
      {"  kept as is  \n\n\n  second  ", "kept as is  \n\n  second"},
      // Only line feeds cut paragraphs.
      {"Great question!\r\n\r\nParis.", "Great question!\r\n\r\nParis."},
      // A no-break space is white space to the patterns.
      {"Sure!\u00a0\n\nParis.\u00a0Let me know if you have any questions.", "Paris."},
      // The long s is not an 's' to a caseless pattern.
      {"\u017fure!\n\nx", "\u017fure!\n\nx"},
      {"Sure.", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(filterNoiseHeuristic(input), expected) << input;
  }
}

TEST(NoiseFilterTest, ClosingFillerIsFoundAtTheEndOfALongParagraph) {
  const std::string text(10'000, 'x');
  const std::string blanks(10'000, ' ');
  // The blanks before the filler are removed with it, however many there are.
  EXPECT_EQ(filterNoiseHeuristic(text + blanks + "let me know if you have any questions." + blanks),
            text);
  std::string accented;
  for (int i = 0; i < 5'000; ++i) accented += "\u00e9";
  EXPECT_EQ(filterNoiseHeuristic(accented + "\u00a0Does this help?"), accented);
  EXPECT_EQ(filterNoiseHeuristic(accented + "Does this help?"), accented + "Does this help?");
}

TEST(NoiseFilterTest, EveryParagraphPatternDropsItsExample) {
  const std::vector<std::string> fillers = {
      "Of course.",
      "Let me know if there are more questions!",
      "Feel free to contact me.",
      "I hope this is what you were looking for.",
      "Does this answer your question?",
      "If you enjoyed this article, read more",
      "Like and subscribe for more",
      "Leave a comment below with your thoughts",
      "Check out my newsletter today",
      "Hit the bell icon",
      "Figurati!",
      "Fammi sapere se hai altre domande.",
      "Spero di essere stato d'aiuto.",
  };
  ASSERT_EQ(fillers.size(), noiseParagraphPatterns.size());
  for (const std::string& filler : fillers) {
    EXPECT_EQ(filterNoiseHeuristic("Body text.\n\n" + filler + "\n\nEnd."), "Body text.\n\nEnd.")
        << filler;
  }
}

}  // namespace
}  // namespace model
