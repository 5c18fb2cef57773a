/*
 * Checks how a page's markup and title become a session's title, atoms and subtitle. The title and
 * noise rules are plain calls with fixed answers. Decomposition is a coroutine, so a fixture
 * builds a real pipeline over a temporary preference file and runs the task to its end before the
 * atoms are compared.
 */
#include "ui/page_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/preference_file.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "model/parse_model.h"
#include "model/pipeline.h"
#include "model/usage.h"
#include "platform/http_client.h"

namespace ui {
namespace {

TEST(PageImportTest, SessionTitleAndNoiseRules) {
  struct Title {
    std::optional<std::string> page;
    std::string session;
  } titles[] = {
      {std::nullopt, "Extracted page"},
      {"", ""},  // an empty title is a title
      {"Harbour", "Harbour"},
      {std::string(80, 'x'), std::string(50, 'x')},
      // 49 units, then a character of two units that would not fit whole.
      {std::string(49, 'a') + "\U0001F6A2" + "b", std::string(49, 'a')},
  };
  for (const auto& t : titles) EXPECT_EQ(pageSessionTitle(t.page), t.session) << t.session;

  EXPECT_FALSE(pageImportKeepsNoise(model::ParserMode::kSyntactic, true));
  EXPECT_TRUE(pageImportKeepsNoise(model::ParserMode::kSemantic, true));
  EXPECT_TRUE(pageImportKeepsNoise(model::ParserMode::kAi, true));
  EXPECT_FALSE(pageImportKeepsNoise(model::ParserMode::kSemantic, false));
}

TEST(PageImportTest, DocumentTitleIsTheTitleElementsText) {
  // In the case with one title tag opened inside another, the search for ">" starts just past the
  // outer "TITLE" and stops at the end of the inner tag, which leaves "Inner". The invalid byte
  // stands in a literal of its own because a hex escape takes in the hex digits after it, and "b"
  // is one.
  struct Case {
    std::string html;
    std::optional<std::string> title;
  } cases[] = {
      {"<html><head><TITLE lang=en>Ships &amp; <b>boats</b></TITLE></head></html>",
       "Ships & boats"},
      {"<title>\nTwo\nlines</title>", "Two lines"},
      {"<title></title><h1>Body</h1>", std::nullopt},
      {"<h1>No title</h1>", std::nullopt},
      {"<title>never closed", std::nullopt},
      {"<title", std::nullopt},
      // The first "<title" wins, its tag ends at the first ">", its text at the first end tag.
      {"<p>x</p><title a='>'>T1</title><title>T2</title>", "'>T1"},
      {"<TITLE <title>Inner</TiTlE>", "Inner"},
      {"<titled>Not a title element, read as the regex reads it</title>",
       "Not a title element, read as the regex reads it"},
      {"<title>a\xff"
       "b</title>",
       "a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(documentTitle(c.html), c.title) << c.html;
}

class DecomposePageTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the pipeline has already been given settings
  // when the mode is set.
  DecomposePageTest() { settings.parserMode = model::ParserMode::kSyntactic; }

  PageAtoms decompose(std::optional<std::string> title) {
    return base::runUntilComplete(
        decomposePage(pipeline, "<h1>Port</h1><p>Ships.</p><h2>Tides</h2><p>Low.</p>", "s1",
                      std::move(title), false));
  }

  // Declaration order matters from here on: preferences needs the path of scratch, usage needs
  // preferences, and the parse model and the pipeline need members above them.
  base::TempDir scratch{"korvi-page-import"};
  base::PreferenceFile preferences{scratch.path() / "preferences.json"};
  model::Settings settings;
  model::ProviderKeys keys;
  model::ProviderHosts hosts;
  platform::CurlHttp http;
  model::UsageStore usage{preferences};
  model::ParseModel parseModel{model::ProviderContext{http, settings, keys, hosts}, usage};
  model::Pipeline pipeline{settings, parseModel};
};

TEST_F(DecomposePageTest, TheRootTakesThePageTitleAndNamesTheSubtitle) {
  PageAtoms titled = decompose("Harbour notes");
  // An assertion, not an expectation, because the next line indexes the first atom.
  ASSERT_GE(titled.atoms.size(), 2u);
  EXPECT_EQ(titled.atoms[0].title, "Harbour notes");
  EXPECT_EQ(titled.rootTitle, "Harbour notes");
  for (const auto& atom : titled.atoms) EXPECT_EQ(atom.session_id, "s1");

  // The markup's own heading, "Port", does not replace the fallback title.
  EXPECT_EQ(decompose(std::nullopt).rootTitle, "Extracted page");
}

}  // namespace
}  // namespace ui
