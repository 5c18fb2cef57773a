/*
 * Runs the link store against a test database and compares two sides: links() for memory and
 * stored() for the rows. run() drives each coroutine to its result, so the steps of a test happen
 * in order. The recorded SQL shows how many statements and transactions a call made, and dropping
 * the table makes the writes fail.
 */
#include "store/link_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/stores_testing.h"

namespace store {
namespace {

class LinkStoreTest : public StoresFixture {
 protected:
  std::vector<SkiaLink> stored(const std::string& session = "s1") {
    return run(db.loadSkiaLinks(session));
  }
  // Writes the row straight through db, so the link store does not know the link until loadLinks
  // reads it.
  SkiaLink storedLink(std::string id, std::string from, std::string to,
                      std::string session = "s1") {
    SkiaLink link{std::move(id), std::move(from), std::move(to), std::move(session), std::nullopt};
    run(db.saveSkiaLink(link));
    return link;
  }
};

TEST_F(LinkStoreTest, AtMostOneLinkPerPairInEitherDirection) {
  run(links.createLink("a", "a", "s1"));
  EXPECT_TRUE(links.links().empty());
  // Creates b-a; the next two calls find that pair in one direction or the other and do nothing,
  // while the same pair in "s2" counts separately, which makes 2 links.
  run(links.createLink("b", "a", "s1"));
  run(links.createLink("a", "b", "s1"));
  run(links.createLink("b", "a", "s1"));
  run(links.createLink("a", "b", "s2"));
  ASSERT_EQ(links.links().size(), 2u);
  EXPECT_EQ(links.links()[0].from_id, "b") << "the first pick is the start";
  EXPECT_EQ(stored("s1").size(), 1u);
  EXPECT_EQ(stored("s2").size(), 1u);
}

TEST_F(LinkStoreTest, NotesAreTrimmedAndBlankOnesStoredAsNull) {
  run(links.createLink("a", "b", "s1"));
  const std::string id = links.links()[0].id;
  run(links.updateLinkNote(id, "  see also\u00a0\n"));
  EXPECT_EQ(links.links()[0].note, "see also");
  EXPECT_EQ(stored()[0].note, "see also");
  run(links.updateLinkNote(id, " \t\n "));
  EXPECT_FALSE(links.links()[0].note.has_value());
  // The this-> is needed: the new variable `rows` hides the fixture's method of that name in its
  // own initializer.
  auto rows = this->rows("SELECT note FROM skia_links");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["note"].is_null());

  sql.forget();
  run(links.updateLinkNote("unknown", "x"));
  EXPECT_TRUE(sql.executed.empty()) << "an unknown link writes nothing";
}

TEST_F(LinkStoreTest, DeletingAnAtomsLinksRemovesBothEndsAtOnceAndInTheDatabase) {
  run(links.createLink("a", "b", "s1"));
  run(links.createLink("c", "a", "s1"));
  run(links.createLink("b", "c", "s1"));
  // Clears the record of the three creates, so that the counts below cover only the deletes: a-b
  // and c-a go, b-c stays.
  sql.forget();
  run(links.deleteLinksForAtom("a"));
  EXPECT_EQ(sql.transactions.size(), 1u) << "both deletes in one transaction";
  EXPECT_EQ(sql.executed.size(), 2u);
  ASSERT_EQ(links.links().size(), 1u);
  EXPECT_EQ(links.links()[0].from_id, "b");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].from_id, "b");
}

TEST_F(LinkStoreTest, LoadingPrunesLinksToAtomsOutsideTheGivenSet) {
  storedLink("ab", "a", "b");
  storedLink("ac", "a", "c");
  run(links.loadLinks("s1", {}));
  EXPECT_EQ(links.links().size(), 2u) << "an empty set prunes nothing";
  EXPECT_EQ(stored().size(), 2u);

  // "c" is not in the set, so "ac" leaves both memory and the table, while "ab" has both ends in
  // it and stays.
  run(links.loadLinks("s1", {"a", "b"}));
  ASSERT_EQ(links.links().size(), 1u);
  EXPECT_EQ(links.links()[0].id, "ab");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].id, "ab");
}

TEST_F(LinkStoreTest, SessionLinksShowOnlyTheActiveSession) {
  storedLink("one", "a", "b", "s1");
  storedLink("two", "c", "d", "s2");
  run(links.loadLinks("s1"));
  run(links.loadLinks("s2"));
  EXPECT_TRUE(links.sessionLinks().empty()) << "no active session";
  sessions.setActive("s1");
  ASSERT_EQ(links.sessionLinks().size(), 1u);
  EXPECT_EQ(links.sessionLinks()[0].id, "one");
  EXPECT_EQ(links.links().size(), 2u);

  run(links.loadLinks("s1"));
  EXPECT_EQ(links.links().size(), 2u) << "reloading replaces, never duplicates";
  links.clearSession("s1");
  ASSERT_EQ(links.links().size(), 1u);
  EXPECT_EQ(links.links()[0].id, "two");
  EXPECT_EQ(stored("s1").size(), 1u) << "clearSession writes nothing";
}

TEST_F(LinkStoreTest, AFailedWriteKeepsTheMemoryChangeAndPassesTheError) {
  run(links.createLink("a", "b", "s1"));
  exec("DROP TABLE skia_links");
  // The link joins memory before its write throws, hence 2 links; the delete below likewise
  // removes one before it throws, which leaves 1.
  EXPECT_THROW(run(links.createLink("c", "d", "s1")), std::runtime_error);
  EXPECT_EQ(links.links().size(), 2u);
  EXPECT_THROW(run(links.deleteLink(links.links()[0].id)), std::runtime_error);
  EXPECT_EQ(links.links().size(), 1u);
}

}  // namespace
}  // namespace store
