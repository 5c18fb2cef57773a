// Kill campaigns: the program killed with SIGKILL at random moments while it stores a large
// session, as a crash, an out-of-memory kill or a closed terminal would stop it. After every
// kill the file must pass SQLite's integrity check and the search index's, hold each
// session whole or not at all, and keep the sessions stored before it as they were.
//
// Two writers are killed: the real `korvi import` of a session file of 20,002 atoms and 500
// links, and a saveAtoms that replaces 20,000 stored atoms (as an undo rewrites a session),
// run by this program itself in a child process (see main below). The moments are drawn
// within the time a whole run took, measured in the same test (and narrowed when runs turn
// out quicker), so the campaign keeps hitting the writes on a slow or loaded machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "cli/cli_testing.h"
#include "platform/sql_service.h"
#include "store/database.h"
#include "store/session_file.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using base::Json;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 24;
// Further kills, when too few of the first ones landed before the end of their run (a load
// on the machine that eased after the calibration run makes later runs quicker).
constexpr int kMostKills = 4 * kKills;
constexpr int kImportAtoms = 20'002;
constexpr int kImportLinks = 500;
constexpr int kSavedAtoms = 20'000;
constexpr int kEarlierAtoms = 1'000;
constexpr int kDemoAtoms = 7;
// Set in a child of this program: the generation of atoms it saves before it exits.
constexpr const char* kSaveChild = "KORVI_KILL_CAMPAIGN_SAVE";
constexpr std::chrono::seconds kSignTimeout{60};

std::string bodyOf(int generation) {
  return "generation " + std::to_string(generation) + ": " + std::string(120, 'x');
}

model::Atom atomOf(std::string id, std::string session, int index, std::string body) {
  model::Atom atom;
  atom.id = std::move(id);
  atom.title = "Section " + std::to_string(index);
  atom.body = std::move(body);
  atom.session_id = std::move(session);
  atom.timestamp = 1'700'000'000'000 + index;
  atom.raw_content = "## Section\n" + std::string(80, 'r');
  // Rows of a hundred cards.
  const int row = index / 100;
  atom.x = index % 100 * 310.0;
  atom.y = row * 130.0;
  return atom;
}

// The saved session's atoms: fixed ids, one body for the whole generation.
std::vector<model::Atom> savedAtoms(int generation) {
  std::vector<model::Atom> atoms;
  atoms.reserve(kSavedAtoms);
  for (int i = 0; i < kSavedAtoms; ++i) {
    atoms.push_back(atomOf("saved-" + std::to_string(i), "saved", i, bodyOf(generation)));
  }
  return atoms;
}

// A tree of four children per atom, with links between atoms seven apart.
std::string bigSessionFile() {
  store::Session session;
  session.id = "big";
  session.title = "Big";
  session.created_at = session.updated_at = 1;
  std::vector<model::Atom> atoms;
  atoms.reserve(kImportAtoms);
  for (int i = 0; i < kImportAtoms; ++i) {
    atoms.push_back(atomOf("a" + std::to_string(i), "big", i, bodyOf(0)));
    if (i > 0) atoms.back().parent_id = "a" + std::to_string((i - 1) / 4);
  }
  std::vector<store::SkiaLink> links;
  links.reserve(kImportLinks);
  for (int i = 0; i < kImportLinks; ++i) {
    links.push_back({"l" + std::to_string(i), "a" + std::to_string(i * 10),
                     "a" + std::to_string(i * 10 + 7), "big", std::nullopt});
  }
  return store::serializeSessionFile(session, atoms, links);
}

// When to kill, in seconds after the start: uniform over a window that closes in on the end
// of a run whenever a run is found to have finished, since a calibration run slower than the
// others would otherwise send most kills after the end.
class Moments {
 public:
  Moments(double from, double to) : from_(from), to_(to) {}
  double next() { return std::uniform_real_distribution<double>(from_, to_)(random_); }
  void finishedWithin(double seconds) { to_ = std::min(to_, std::max(from_, 1.2 * seconds)); }

 private:
  double from_, to_;
  std::mt19937 random_{std::random_device{}()};
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class KillCampaignTest : public ::testing::Test {
 protected:
  KillCampaignTest() { setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1); }

  std::vector<base::SqlRow> rows(const std::string& query, Json values = Json::array()) {
    base::runUntilComplete(sql.load(store::kConnectionName));
    return base::runUntilComplete(sql.select(store::kConnectionName, query, std::move(values)));
  }
  std::int64_t number(const std::string& query, Json values = Json::array()) {
    return rows(query, std::move(values)).at(0).at("n").get<std::int64_t>();
  }
  // What identifies a stored session's content: its atoms, their text and tree, its links.
  std::string fingerprint(const std::string& sessionId) {
    return rows(
               "SELECT (SELECT count(*) || ':' || total(length(title) + length(body) + "
               "length(raw_content)) || ':' || count(parent_id) || ':' || total(x) FROM atoms "
               "WHERE session_id = $1) || '/' || (SELECT count(*) FROM skia_links WHERE "
               "session_id = $1) AS print",
               Json::array({sessionId}))
        .at(0)
        .at("print")
        .get<std::string>();
  }
  // The checks after every kill that hold for both writers.
  void expectSound(const std::string& moment) {
    auto integrity = rows("PRAGMA integrity_check");
    ASSERT_EQ(integrity.size(), 1u) << moment;
    EXPECT_EQ(integrity[0].at("integrity_check"), "ok") << moment;
    EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty()) << moment;
    // The search index agrees with the atoms' text.
    EXPECT_NO_THROW(base::runUntilComplete(sql.execute(
        store::kConnectionName,
        "INSERT INTO atoms_fts (atoms_fts, rank) VALUES ('integrity-check', 1)", Json::array())))
        << moment;
    EXPECT_EQ(number("SELECT count(*) AS n FROM skia_links WHERE session_id NOT IN (SELECT id "
                     "FROM sessions)"),
              0)
        << moment << ": links of a session that is not stored";
    std::int64_t demo = number("SELECT count(*) AS n FROM sessions WHERE id = 'demo'");
    EXPECT_EQ(number("SELECT count(*) AS n FROM atoms WHERE session_id = 'demo'"),
              demo * kDemoAtoms)
        << moment << ": the demo whole or absent";
  }

  base::TempDir scratch{"korvi-kill"};
  platform::SqlService sql;
  const std::vector<std::string> env =
      environmentWith({"XDG_CONFIG_HOME=" + scratch.path().string()});
};

TEST_F(KillCampaignTest, AKilledImportStoresTheSessionWholeOrNothingOfIt) {
  const fs::path korvi = korviBinary();
  const std::string file = (scratch.path() / "big.korvi.json").string();
  const std::string unreadable = (scratch.path() / "unreadable.korvi.json").string();
  std::string text = bigSessionFile();
  std::ofstream(file, std::ios::binary) << text;
  // Refused at its last check, of the links: a run that does all the reading and stores
  // nothing.
  text.replace(text.rfind("\"skiaLinks\""), 11, "\"skiaLinks\": null, \"unread\"");
  std::ofstream(unreadable, std::ios::binary) << text;

  // The session stored before the kills, and the length of both phases of a run.
  auto start = Clock::now();
  RunningProgram first({korvi.string(), "import", file}, env);
  ASSERT_TRUE(first.wait());
  const double whole = secondsSince(start);
  const std::string earlier = first.output().substr(0, 36);
  const std::string earlierPrint = fingerprint(earlier);
  ASSERT_EQ(earlierPrint.substr(0, earlierPrint.find(':')), std::to_string(kImportAtoms));
  start = Clock::now();
  ASSERT_FALSE(RunningProgram({korvi.string(), "import", unreadable}, env).wait());
  const double reading = secondsSince(start);

  // From late in the reading to somewhat past the end of a run (later runs take longer, the
  // file grows). A run killed after its commit, on its way out, has stored its session.
  Moments moments(0.8 * reading, 1.3 * whole);
  int interrupted = 0;
  for (int kill = 0; kill < kKills || (interrupted < kKills / 4 && kill < kMostKills); ++kill) {
    const double after = moments.next();
    RunningProgram run({korvi.string(), "import", file}, env);
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const bool finished = run.kill();
    if (finished) moments.finishedWithin(after);
    const std::string at = "kill " + std::to_string(kill) + " after " + std::to_string(after) +
                           " s of a " + std::to_string(whole) + " s import";
    expectSound(at);
    EXPECT_EQ(fingerprint(earlier), earlierPrint) << at;
    EXPECT_EQ(number("SELECT count(*) AS n FROM sessions WHERE id <> 'demo' AND (id NOT IN "
                     "(SELECT session_id FROM atoms GROUP BY session_id HAVING count(*) = $1) "
                     "OR id NOT IN (SELECT session_id FROM skia_links GROUP BY session_id "
                     "HAVING count(*) = $2))",
                     Json::array({kImportAtoms, kImportLinks})),
              0)
        << at << ": a session stored in part";
    const std::int64_t now = number("SELECT count(*) AS n FROM sessions WHERE id <> 'demo'");
    EXPECT_TRUE(now == 2 || (!finished && now == 1)) << at << ": " << now << " sessions";
    if (HasFailure()) return;
    if (now == 1) {
      ++interrupted;
    } else {
      // Taken away again, so that every run meets the same file and the checks stay quick.
      std::vector<base::SqlStatement> removal;
      removal.push_back(
          {"DELETE FROM skia_links WHERE session_id NOT IN ('demo', $1)", Json::array({earlier})});
      removal.push_back(
          {"DELETE FROM sessions WHERE id NOT IN ('demo', $1)", Json::array({earlier})});
      base::runUntilComplete(sql.transaction(store::kConnectionName, std::move(removal)));
    }
  }
  // Not a timing claim: a campaign whose kills all came too late would test nothing.
  EXPECT_GE(interrupted, kKills / 4);
}

TEST_F(KillCampaignTest, AKilledSaveOfManyAtomsStoresAllOfThemOrNone) {
  {
    platform::SqlService setUp;
    store::Database db(setUp);
    base::runUntilComplete([](store::Database& db) -> base::Task<void> {
      co_await db.seedDemoSession();
      for (const char* id : {"earlier", "saved"}) {
        store::Session session;
        session.id = id;
        session.title = id;
        session.created_at = session.updated_at = 1;
        co_await db.saveSession(session);
      }
      std::vector<model::Atom> earlier;
      earlier.reserve(kEarlierAtoms);
      for (int i = 0; i < kEarlierAtoms; ++i) {
        earlier.push_back(atomOf("earlier-" + std::to_string(i), "earlier", i, bodyOf(0)));
      }
      co_await db.saveAtoms(std::move(earlier));
      co_await db.saveAtoms(savedAtoms(0));
    }(db));
  }
  const std::string earlierPrint = fingerprint("earlier");
  const std::string self = fs::canonical("/proc/self/exe").string();
  auto saving = [&](int generation) {
    return std::make_unique<RunningProgram>(
        std::vector<std::string>{self},
        environmentWith({std::string(kSaveChild) + "=" + std::to_string(generation)}));
  };
  // The length of a whole save, from the child's sign to its end.
  auto calibration = saving(1);
  calibration->awaitOutput(kSignTimeout);
  auto start = Clock::now();
  ASSERT_TRUE(calibration->wait());
  const double whole = secondsSince(start);

  Moments moments(0, 1.1 * whole);
  int stored = 1, interrupted = 0;
  for (int kill = 0; kill < kKills || (interrupted < kKills / 4 && kill < kMostKills); ++kill) {
    const int generation = kill + 2;
    const double after = moments.next();
    auto run = saving(generation);
    run->awaitOutput(kSignTimeout);
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const bool finished = run->kill();
    if (finished) moments.finishedWithin(after);
    const std::string at = "kill " + std::to_string(kill) + " after " + std::to_string(after) +
                           " s of a " + std::to_string(whole) + " s save";
    expectSound(at);
    EXPECT_EQ(fingerprint("earlier"), earlierPrint) << at;
    auto saved = rows(
        "SELECT count(*) AS n, count(DISTINCT body) AS bodies, min(body) AS body FROM atoms "
        "WHERE session_id = 'saved'");
    EXPECT_EQ(saved.at(0).at("n"), kSavedAtoms) << at;
    EXPECT_EQ(saved.at(0).at("bodies"), 1) << at << ": atoms of two saves mixed";
    // The last whole save, or this one: a run killed after its commit has stored it.
    const bool saveStored = saved.at(0).at("body") == bodyOf(generation);
    EXPECT_TRUE(saveStored || (!finished && saved.at(0).at("body") == bodyOf(stored))) << at;
    if (HasFailure()) return;
    if (saveStored) {
      stored = generation;
    } else {
      ++interrupted;
    }
  }
  EXPECT_GE(interrupted, kKills / 4);
}

// The child of the save campaign: opens the database as the program does, gives its sign
// once the atoms are built, saves them and exits.
int saveGeneration(int generation) {
  platform::SqlService sql;
  store::Database db(sql);
  base::runUntilComplete([](store::Database& db, int generation) -> base::Task<void> {
    co_await db.seedDemoSession();
    std::vector<model::Atom> atoms = savedAtoms(generation);
    if (write(1, "w", 1) != 1) throw std::runtime_error("no sign");
    co_await db.saveAtoms(std::move(atoms));
  }(db, generation));
  return 0;
}

}  // namespace
}  // namespace cli

// GoogleTest's own main, unless this process is a child of the save campaign.
int main(int argc, char** argv) {
  if (const char* generation = std::getenv(cli::kSaveChild)) {
    return cli::saveGeneration(std::stoi(generation));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
