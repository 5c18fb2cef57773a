// The expansions wired to the real parse-model calls and syntactic parser, with a fake
// provider on 127.0.0.1 and the real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/preference_file.h"
#include "base/temp_dir.h"
#include "model/parse_model.h"
#include "model/provider_server_testing.h"
#include "platform/http_client.h"
#include "store/atom_store.h"
#include "store/database_testing.h"
#include "store/expansion.h"

namespace store {
namespace {

// Members are built in the order declared and destroyed in reverse, and later ones use earlier
// ones: the hosts come from the server, the parse model from the hosts and keys, and the
// expansions from the atoms and the parse model. Keep that order when adding one.
class ExpansionModelTest : public DatabaseFixture {
 protected:
  ExpansionModelTest() {
    open();
    Session s;
    s.id = "s1";
    s.title = "S";
    s.created_at = s.updated_at = 1;
    run(db.saveSession(s));
  }
  // Runs before any member is destroyed, while the database the atom store writes to is still
  // there.
  void TearDown() override { run(atoms.idle()); }

  // The id is fixed, so a test can call this once.
  model::Atom addStored(std::string raw) {
    model::Atom a;
    a.id = "me";
    a.title = "Topic";
    a.session_id = "s1";
    a.timestamp = 1;
    a.raw_content = std::move(raw);
    atoms.addAtoms({a}, AtomSource::kStored);
    // Saves the copy held by the store, with whatever addAtoms() set on it, rather than the local
    // one.
    run(db.saveAtoms({*atoms.find("me")}));
    atoms.pushSnapshot();
    return a;
  }
  std::vector<std::string> storedTitles() {
    std::vector<std::string> out;
    for (const auto& a : run(db.loadAtoms("s1"))) out.push_back(a.title);
    return out;
  }

  model::ProviderServer server;
  platform::CurlHttp http;
  model::Settings settings;
  model::ProviderKeys keys{"ak-test", "", ""};
  model::ProviderHosts hosts = server.hosts();
  std::vector<std::chrono::milliseconds> waits;
  base::TempDir scratch{"korvi-prefs"};
  base::PreferenceFile preferences{scratch.path() / "preferences.json"};
  model::UsageStore usage{preferences};
  model::ParseModel parse{
      model::ProviderContext{http, settings, keys, hosts, model::recordingTiming(waits)}, usage};
  SessionStore sessions;
  History history;
  LinkStore links{db, sessions};
  AtomStore atoms{db, history, links};
  Expansions expansions{atoms, AtomModel::fromModel(parse)};
};

TEST_F(ExpansionModelTest, DeepParseAddsTheModelsChildren) {
  addStored("## One\n1\n## Two\n2");
  // Both parts name no parent, and end up as children of the expanded atom.
  server.enqueue(model::claudeTextReply(
      R"([{"title":"One","body":"1","parent_id":null,"noise":false},{"title":"Two","body":"2","parent_id":null,"noise":false}])",
      5, 5));
  run(expansions.deepParseAtom("me"));
  EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Topic", "One", "Two"}));
  EXPECT_EQ(atoms.children("me").size(), 2u);
  EXPECT_TRUE(run(db.loadAtoms("s1"))[0].children_parsed);
}

TEST_F(ExpansionModelTest, WithoutAKeyTheFallbackRepeatsTheAtomAndNothingIsAdded) {
  // The parse model was built earlier with these keys, and the test relies on it seeing the
  // change.
  keys.anthropicKey.clear();
  addStored("Some text that stays whole");
  run(expansions.deepParseAtom("me"));
  EXPECT_EQ(server.requestCount(), 0u);
  // The fallback's only child has the atom's own text, so expandBusy() drops it but still marks
  // the atom parsed.
  EXPECT_EQ(atoms.atoms().size(), 1u);
  EXPECT_TRUE(run(db.loadAtoms("s1"))[0].children_parsed);
}

TEST_F(ExpansionModelTest, MarkdownExpansionUsesTheRealSplitter) {
  addStored("## A\nintro\n### x\nabout x\n### y\nabout y");
  run(expansions.expandAtomMarkdown("me"));
  std::vector<std::string> titles;
  for (const auto& child : atoms.children("me")) titles.push_back(child->title);
  // The intro before the first sub-heading gives no child.
  EXPECT_EQ(titles, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(storedTitles().size(), 3u);
}

TEST_F(ExpansionModelTest, SyntacticExpansionParsesOffTheInterfaceThread) {
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<h2>Part " + std::to_string(i) + "</h2><p>Its text</p>";
  addStored(page);
  bool done = false;
  // The references are parameters, not captures: the lambda itself is gone after this statement,
  // while its parameters live on in the coroutine's frame.
  base::spawn(
      [](Expansions& expanding, bool& finished) -> base::Task<void> {
        co_await expanding.expandAtomHtml("me");
        finished = true;
      }(expansions, done),
      "[test]");
  // The expansion is waiting for the parse, and the interface thread is free meanwhile.
  EXPECT_TRUE(expansions.deepParsingIds().contains("me"));
  EXPECT_TRUE(atoms.children("me").empty());
  while (!done) base::iterateInterfaceLoop(true);
  EXPECT_EQ(atoms.children("me").size(), 200u);
  // The atom, its 200 children, and 200 more atoms further down.
  EXPECT_EQ(storedTitles().size(), 1u + 200u + 200u);
}

}  // namespace
}  // namespace store
