/*
 * Checks what a page is sent as the stores change: a full copy of each published store when it
 * attaches, then patches that carry just the differences. Tests change the stores through app and
 * workspace, then call patches() to take what was sent since the last call. Because taking empties
 * the batch, the order of changes and calls to patches() decides which changes a check sees.
 */
#include "ui/publisher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/workspace_testing.h"

namespace ui {
namespace {

class PublisherTest : public WorkspaceFixture {
 protected:
  // The shell started on the demo session and the page attached, its first patch taken.
  void SetUp() override {
    // The order matters: the first batch is taken here, so a later patches() in a test returns
    // just what that test caused. The batch is kept for comparison with a second attach.
    start();
    attach();
    first = patches();
  }

  static std::vector<base::Json> of(const std::vector<base::Json>& patches,
                                    std::string_view store) {
    // Keeps the order in which the patches were sent. An empty result means the store sent
    // nothing; callers that need a patch use at(0), which throws then, or assert the size first.
    std::vector<base::Json> out;
    for (const auto& patch : patches)
      if (patch["store"] == store) out.push_back(patch);
    return out;
  }

  std::string atomId(std::size_t index) const { return workspace.atoms.atoms().at(index)->id; }

  std::vector<base::Json> first;
};

TEST_F(PublisherTest, TheAttachingPageGetsEveryStoreInFull) {
  std::set<std::string> stores;
  for (const auto& patch : first) stores.insert(patch["store"]);
  std::set<std::string> table;
  // Collects the names from the types in the PublishedStores tuple; the store values themselves
  // are unused. A type added to the tuple is thus expected here without a change to this line.
  std::apply([&](auto... store) { (table.insert(std::string(decltype(store)::kName)), ...); },
             PublishedStores{});
  // The fixture leaves the update dialog, the search box, the panels and the canvas to their
  // own tests.
  for (const char* own : {"updateDialog", "searchBox", "historyPanel", "settingsModal",
                          "helpModal", "canvas", "canvasCards"}) {
    table.erase(own);
  }
  EXPECT_EQ(stores, table);
  EXPECT_TRUE(stores.contains("atoms") && stores.contains("app") && stores.contains("inputBar"));
  // The set drops duplicates, so equal sizes prove that no store sent two patches.
  EXPECT_EQ(first.size(), stores.size());

  const base::Json atoms = of(first, "atoms").at(0);
  EXPECT_EQ(atoms["reset"], true);
  EXPECT_EQ(atoms["upsert"].size(), 7u);
  EXPECT_EQ(atoms["order"].size(), 7u);
  EXPECT_EQ(atoms["order"][0], atomId(0));
  for (const auto& atom : atoms["upsert"]) {
    EXPECT_FALSE(atom.contains("raw_content")) << atom.dump();
    EXPECT_TRUE(atom["x"].is_number() && atom["y"].is_number()) << atom.dump();
  }
  EXPECT_EQ(latest(first, "sessions").value()["activeSessionId"], "demo");
  EXPECT_EQ(latest(first, "app").value()["started"], true);
}

using PublisherWithoutPageTest = WorkspaceFixture;

TEST_F(PublisherWithoutPageTest, APageThatHasNotAttachedIsSentNothing) {
  start();
  app.setHelpVisible(true);
  EXPECT_TRUE(patches().empty());
}

TEST_F(PublisherTest, ChangesOfOneTurnMakeOnePatchPerStoreAndUnchangedStoresNone) {
  app.setHistoryOpen(true);
  app.setSettingsOpen(true);
  app.setHelpVisible(true);
  std::vector<base::Json> sent = patches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["store"], "app");
  EXPECT_EQ(sent[0]["value"]["historyOpen"], true);
  EXPECT_EQ(sent[0]["value"]["settingsOpen"], true);
  EXPECT_EQ(sent[0]["value"]["helpVisible"], true);

  // Notified, but the record is the one already sent.
  app.setHistoryOpen(true);
  EXPECT_TRUE(patches().empty());
}

TEST_F(PublisherTest, OneChangedAtomIsOneUpsertAndARemovedOneARemovalById) {
  const std::string marked = atomId(3);
  workspace.atoms.toggleRelevant(marked);
  workspace.atoms.setPosition(atomId(4), 512, 64);
  std::vector<base::Json> atoms = of(patches(), "atoms");
  ASSERT_EQ(atoms.size(), 1u);
  EXPECT_EQ(atoms[0]["reset"], false);
  EXPECT_TRUE(atoms[0]["remove"].empty());
  // Null means the sequence of atoms is unchanged. The removal below sends it again, with 7 - 1 =
  // 6 ids.
  EXPECT_TRUE(atoms[0]["order"].is_null());
  ASSERT_EQ(atoms[0]["upsert"].size(), 2u);
  EXPECT_EQ(atoms[0]["upsert"][0]["id"], marked);
  EXPECT_EQ(atoms[0]["upsert"][0]["relevant"], true);
  EXPECT_EQ(atoms[0]["upsert"][1]["x"], 512.0);
  EXPECT_EQ(atoms[0]["upsert"][1]["y"], 64.0);

  // The id is copied before the deletion, and the atom must have no descendants, since the check
  // expects a single id in remove.
  const std::string leaf = workspace.atoms.atoms().back()->id;
  workspace.view.deleteAtomWithDescendants(leaf);
  atoms = of(patches(), "atoms");
  ASSERT_EQ(atoms.size(), 1u);
  EXPECT_TRUE(atoms[0]["upsert"].empty());
  EXPECT_EQ(atoms[0]["remove"], base::Json::array({leaf}));
  EXPECT_EQ(atoms[0]["order"].size(), 6u);
}

TEST_F(PublisherTest, OnlyTheActiveSessionsAtomsArePublished) {
  app.newSession();
  std::vector<base::Json> sent = patches();
  std::vector<base::Json> atoms = of(sent, "atoms");
  ASSERT_EQ(atoms.size(), 1u);
  EXPECT_EQ(atoms[0]["remove"].size(), 7u);
  // An empty array, unlike null, tells the page that the list is now empty.
  EXPECT_EQ(atoms[0]["order"], base::Json::array());

  // Atoms of a session not shown change nothing the page holds.
  model::Atom other;
  other.id = "other-session-atom";
  other.session_id = "demo";
  other.title = "Elsewhere";
  workspace.atoms.addAtoms(model::onlyAtom(other));
  EXPECT_TRUE(of(patches(), "atoms").empty());

  workspace.sessions.setActive("demo");
  atoms = of(patches(), "atoms");
  ASSERT_EQ(atoms.size(), 1u);
  // The switch removed the 7 demo atoms from the page, so they are sent again, with the one added
  // while the demo was hidden: 7 + 1 = 8.
  EXPECT_EQ(atoms[0]["upsert"].size(), 8u);
  EXPECT_EQ(atoms[0]["order"].back(), "other-session-atom");
}

TEST_F(PublisherTest, AReplacedPageGetsNothingUntilItAttachesAgainThenEverything) {
  bridge.pageReplaced();
  app.setHelpVisible(true);
  workspace.atoms.toggleRelevant(atomId(0));
  EXPECT_TRUE(patches().empty());

  attach();
  std::vector<base::Json> sent = patches();
  EXPECT_EQ(sent.size(), first.size());
  // The change made while no page was attached is not lost: the full copy shows the present state.
  EXPECT_EQ(latest(sent, "app").value()["helpVisible"], true);
  const base::Json atoms = of(sent, "atoms").at(0);
  EXPECT_EQ(atoms["reset"], true);
  EXPECT_EQ(atoms["upsert"].size(), 7u);
}

}  // namespace
}  // namespace ui
