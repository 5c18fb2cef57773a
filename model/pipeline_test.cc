/*
 * Drives pageToAtoms from raw text to finished atoms, with the real parse-model calls going to a
 * scripted provider on loopback. A typical test sets fields of the fixture's settings, queues the
 * replies it needs, calls run, then checks the atoms and, where a model could be asked, the
 * requests received. The pipeline refers to the fixture's settings object, so a field changed
 * between two runs applies to the second. Replies are queued first because run blocks until the
 * task is finished.
 */
#include "model/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/preference_file.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "model/provider_server_testing.h"
#include "model/usage.h"
#include "platform/http_client.h"

namespace model {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<std::string> titles(const std::vector<Atom>& atoms) {
  std::vector<std::string> out;
  for (const Atom& atom : atoms) out.push_back(atom.title);
  return out;
}

// The pipeline over the real parse-model calls, which talk to a fake provider on loopback.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    keys.anthropicKey = "test-key";
    // The sink stores a copy of the line, since a string_view may not outlive the call.
    base::setLogSinkForTesting([this](std::string_view line) { logs.emplace_back(line); });
  }
  // The sink holds this fixture's address, so it is replaced before logs is destroyed; a later log
  // line would otherwise write into a dead vector.
  ~PipelineTest() override { base::setLogSinkForTesting({}); }

  // Noise is included by default, which skips the filters and lets a test compare raw_content with
  // its input; tests of the filters pass false.
  std::vector<Atom> run(std::string text, bool includeNoise = true,
                        std::string fallback = "Fallback") {
    return base::runUntilComplete(
        pipeline.pageToAtoms(std::move(text), "s-1", std::move(fallback), includeNoise));
  }

  // The root and its sections, checked for the shape every result has.
  void expectShape(const std::vector<Atom>& atoms) {
    // A failed ASSERT leaves only this helper, not the calling test; it is needed because the
    // checks below read atoms[0].
    ASSERT_FALSE(atoms.empty());
    const Atom& root = atoms[0];
    EXPECT_EQ(root.parent_id, std::nullopt);
    EXPECT_EQ(root.depth, 0);
    EXPECT_EQ(root.body, "");
    // Exactly one of the two flags is set: a lone root is unstructured, a root with sections has
    // children_parsed.
    EXPECT_EQ(root.children_parsed, atoms.size() > 1);
    EXPECT_EQ(root.unstructured, atoms.size() == 1);
    for (const Atom& atom : atoms) {
      EXPECT_EQ(atom.session_id, "s-1");
      EXPECT_FALSE(atom.noise);
      EXPECT_FALSE(atom.x || atom.y);
    }
  }

  // Declaration order matters from here on: hosts comes from server, preferences lives in scratch,
  // and pipeline refers to settings and parseModel. Members die in reverse order, so a borrower
  // goes before what it borrows.
  ProviderServer server;
  ProviderHosts hosts = server.hosts();
  platform::CurlHttp http;
  Settings settings;
  ProviderKeys keys;
  std::vector<std::chrono::milliseconds> waits;
  base::TempDir scratch{"korvi-prefs"};
  base::PreferenceFile preferences{scratch.path() / "preferences.json"};
  UsageStore usage{preferences};
  ParseModel parseModel{ProviderContext{http, settings, keys, hosts, recordingTiming(waits)},
                        usage};
  Pipeline pipeline{settings, parseModel};
  std::vector<std::string> logs;
};

TEST_F(PipelineTest, AiModeCutsMarkdownHeadings) {
  settings.parserMode = ParserMode::kAi;
  const auto atoms = run("## A\nx\n## B\ny");
  expectShape(atoms);
  // The first A is the root, titled from the text itself; the second is the section under that
  // same heading.
  EXPECT_THAT(titles(atoms), ElementsAre("A", "A", "B"));
  EXPECT_EQ(atoms[0].raw_content, "## A\nx\n## B\ny");
  EXPECT_EQ(atoms[1].parent_id, atoms[0].id);
  EXPECT_EQ(atoms[1].depth, 1);
  EXPECT_EQ(atoms[2].raw_content, "## B\ny");
}

TEST_F(PipelineTest, ModesWithoutAModelCall) {
  // The mode is held as text so that a value outside the known modes, such as "bogus", can be
  // tried too.
  struct Case {
    std::string mode;
    bool deep;
    std::string text;
    std::vector<std::string> titles;
  };
  const std::string page =
      "<html><head><title>t</title></head><body><div><p>First paragraph.</p>"
      "<ul><li>milk and eggs</li><li>yes</li></ul></div></body></html>";
  // In syntactic mode the root takes the fallback title; in the other modes here it is derived
  // from the text, with the fallback when nothing suits. So "manual" on two headings expects the
  // single title A: a root named after the first heading, and no sections. The deep page expects
  // no atom for the list item "yes".
  const Case cases[] = {
      // No heading: the title is the first line longer than 8 characters that opens no
      // preamble, and one "Intro" child holds the whole answer.
      {"ai",
       false,
       "Sure thing\nParis is the capital of France.\nMore.",
       {"Paris is the capital of France.", "Intro"}},
      {"ai", false, "", {"Fallback"}},
      {"ai", false, "short\nlines", {"Fallback", "Intro"}},
      // A page without headings: one "Introduction", and its blocks below it when deep.
      {"syntactic", false, page, {"Fallback", "Introduction"}},
      {"syntactic", true, page, {"Fallback", "Introduction", "First paragraph.", "milk and eggs"}},
      {"syntactic",
       false,
       "User: hi\nAssistant: hello",
       {"Fallback", "User: hi", "Assistant: hello"}},
      {"syntactic", false, "# Big\ntext", {"Fallback", "Big"}},
      {"syntactic", false, "Just some plain words without structure.", {"Fallback"}},
      {"manual", false, "## A\nx\n## B\ny", {"A"}},
      {"bogus", false, "## A\nx", {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.deep ? " deep: " : ": ") + c.text);
    settings.parserMode = base::Choice<ParserMode>::fromText(c.mode);
    settings.syntacticDeep = c.deep;
    const auto atoms = run(c.text);
    expectShape(atoms);
    EXPECT_EQ(titles(atoms), c.titles);
    EXPECT_EQ(atoms[0].raw_content, c.text);
  }
  // Counted after the loop, so it covers the whole table.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PipelineTest, DeepBlocksHangUnderTheirSection) {
  settings.parserMode = ParserMode::kSyntactic;
  settings.syntacticDeep = true;
  const auto atoms = run("<h1>A</h1><p>Para one</p><h2>B</h2><p>Para two</p>");
  EXPECT_THAT(titles(atoms), ElementsAre("Fallback", "A", "Para one", "B", "Para two"));
  // B is an h2 after the h1 A, so it hangs under A beside Para one, and Para two lands one level
  // deeper, at depth 3.
  EXPECT_EQ(atoms[1].parent_id, atoms[0].id);
  EXPECT_EQ(atoms[2].parent_id, atoms[1].id);
  EXPECT_EQ(atoms[2].depth, 2);
  EXPECT_EQ(atoms[3].parent_id, atoms[1].id);
  EXPECT_EQ(atoms[4].parent_id, atoms[3].id);
  EXPECT_EQ(atoms[4].depth, 3);
}

TEST_F(PipelineTest, ALargePageIsParsedOffTheInterfaceThread) {
  settings.parserMode = ParserMode::kSyntactic;
  settings.syntacticDeep = true;
  // The repeated piece is 33 bytes long, so 7944 copies make 262152 bytes, well past the 64 KiB
  // below which a deep syntactic parse stays in place.
  std::string page;
  while (page.size() < (256U << 10)) page += "<h2>Part</h2><p>Its paragraph</p>";
  std::vector<Atom> atoms;
  bool done = false;
  // The lambda captures nothing and takes its state as parameters: the coroutine frame keeps
  // parameters, while captures would go with the temporary lambda. out and finished refer to
  // locals of this test, so the loop below must run until done is set.
  base::spawn(
      [](Pipeline& p, std::string text, std::vector<Atom>& out,
         bool& finished) -> base::Task<void> {
        out = co_await p.pageToAtoms(std::move(text), "s-1", "Page", true);
        finished = true;
      }(pipeline, page, atoms, done),
      "[test]");
  // No model is asked, yet the call is waiting: the parse runs on a worker meanwhile.
  EXPECT_FALSE(done);
  while (!done) base::iterateInterfaceLoop(true);
  expectShape(atoms);
  // One root, and for each piece a heading and its paragraph: 1 + 2 * 7944 = 15889 atoms. page is
  // still whole, since the coroutine received a copy.
  EXPECT_EQ(atoms.size(),
            1 + 2 * (page.size() / std::string_view("<h2>Part</h2><p>Its paragraph</p>").size()));
}

TEST_F(PipelineTest, SemanticPageIsOneLineOfTextWithSectionsFromTheModel) {
  settings.parserMode = ParserMode::kSemantic;
  settings.parserModel = "parse-model-x";
  server.enqueue(claudeTextReply(
      R"([{"title":"Intro","raw_content":"Hello world."},{"title":"More","raw_content":"Bye."}])",
      10, 5));
  const auto atoms = run("<h1>Page</h1>\n<p>Hello   world.</p>\n<p>Bye.</p>", true, "The page");
  expectShape(atoms);
  EXPECT_THAT(titles(atoms), ElementsAre("The page", "Intro", "More"));
  // The tags are gone and runs of spaces and newlines have become one space; the model is sent
  // this same text.
  EXPECT_EQ(atoms[0].raw_content, "Page Hello world. Bye.");
  EXPECT_EQ(atoms[2].raw_content, "Bye.");

  ASSERT_EQ(server.requestCount(), 1u);
  const auto body = server.requests()[0].json();
  EXPECT_EQ(body["model"], "parse-model-x");
  EXPECT_THAT(body["system"].get<std::string>(), HasSubstr("TOP-LEVEL macro-sections"));
  EXPECT_EQ(body["messages"][0]["content"], "Page Hello world. Bye.");
  EXPECT_EQ(usage.sessionParserInput(), 10);
}

TEST_F(PipelineTest, SemanticPlainTextKeepsTheDerivedTitle) {
  settings.parserMode = ParserMode::kSemantic;
  server.enqueue(claudeTextReply(R"([{"title":"One","raw_content":"a"}])", 1, 1));
  // Without HTML the root is titled from its first line even in semantic mode; there the fallback
  // is taken outright only for a page.
  const auto atoms = run("A text about the harbour\n\nand the ships.");
  EXPECT_THAT(titles(atoms), ElementsAre("A text about the harbour", "One"));
}

TEST_F(PipelineTest, FailedOrEmptyFirstLevelExtractionLeavesTheRootUnstructured) {
  settings.parserMode = ParserMode::kSemantic;
  // Three ways to get no sections: an empty array, a reply that is not JSON, and an HTTP error.
  // Each leaves parsed.sections empty, so atomsOf marks the root unstructured.
  ScriptedReply refused;
  refused.status = 400;
  refused.body = R"({"error":"bad"})";
  for (const ScriptedReply& reply :
       {claudeTextReply("[]", 1, 1), claudeTextReply("no json", 1, 1), refused}) {
    server.enqueue(reply);
    const auto atoms = run("Some long text that the model cannot split.");
    expectShape(atoms);
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(atoms[0].raw_content, "Some long text that the model cannot split.");
  }
}

TEST_F(PipelineTest, NoiseModelWithoutAKeyLeavesOnlyTheHeuristicFilter) {
  settings.parserMode = ParserMode::kAi;
  settings.accurateNoise = true;
  // The fixture set a key, so it is cleared here. The model filter then fails before a request
  // goes out, and the text stays as the heuristic filter left it.
  keys.anthropicKey.clear();
  const auto atoms =
      run("Great question!\n\n## Paris\nThe capital.\n\nLet me know if you have any questions.",
          /*includeNoise=*/false);
  EXPECT_EQ(atoms[0].raw_content, "## Paris\nThe capital.");
  EXPECT_EQ(server.requestCount(), 0u);
  // ElementsAre with a single matcher also demands that nothing else was logged.
  EXPECT_THAT(logs, ElementsAre(HasSubstr("[noise-haiku] failed, returning original text —")));
}

TEST_F(PipelineTest, IncludedNoiseIsLeftAlone) {
  settings.parserMode = ParserMode::kAi;
  // Switched on to show that includeNoise outranks it: the whole filter step is skipped.
  settings.accurateNoise = true;
  const auto atoms = run("Sure!\n\n## A\nx", /*includeNoise=*/true);
  EXPECT_EQ(atoms[0].raw_content, "Sure!\n\n## A\nx");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PipelineTest, SyntacticPageGoesToTheNoiseModelBeforeItIsSplit) {
  settings.parserMode = ParserMode::kSyntactic;
  settings.accurateNoise = true;
  // The reply replaces the page before it is split, so the section Ad gets no atom and the root
  // keeps the reply, not the input. The request checked below still holds both sections, as the
  // heuristic filter left them.
  server.enqueue(claudeTextReply("<h2>Kept</h2><p>body</p>", 3, 2));
  const auto atoms = run("<h2>Kept</h2><p>body</p><h2>Ad</h2><p>Buy now</p>", false, "Page");
  EXPECT_THAT(titles(atoms), ElementsAre("Page", "Kept"));
  EXPECT_EQ(atoms[0].raw_content, "<h2>Kept</h2><p>body</p>");
  ASSERT_EQ(server.requestCount(), 1u);
  const auto body = server.requests()[0].json();
  EXPECT_EQ(body["messages"][0]["content"], "<h2>Kept</h2><p>body</p><h2>Ad</h2><p>Buy now</p>");
  EXPECT_THAT(body["system"].get<std::string>(), HasSubstr("Remove noise content only"));
}

}  // namespace
}  // namespace model
