#include "store/database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/database_testing.h"
#include "store/demo.h"

namespace store {
namespace {

class DatabaseTest : public DatabaseFixture {};

TEST_F(DatabaseTest, OpensAndSeedsTheDemo) {
  run(db.seedDemoSession());
  auto sessions = run(db.loadSessions());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, "demo");
  auto atoms = run(db.loadAtoms("demo"));
  EXPECT_EQ(atoms.size(), 7u);
}

}  // namespace
}  // namespace store
