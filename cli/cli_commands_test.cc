// The commands, run as the real `korvi` program in a process of its own with a private
// XDG_CONFIG_HOME, as a user's script would run them.
#include "cli/cli_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/app_info.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "cli/cli_testing.h"
#include "model/provider_server_testing.h"
#include "platform/keyring_testing.h"
#include "platform/sql_service.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

using Result = ProcessResult;

// A file that is missing or cannot be opened reads as an empty string, since the iterator over a
// failed stream starts at its end. Comparing the result with the expected text still catches that
// case. Binary mode keeps every byte as written.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a korvi
// process started next finds the whole text. An existing file is replaced; the directory must
// already exist.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Without a line feed, find() gives npos and substr() then returns the whole text; "abc\nrest"
// gives "abc".
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// googletest builds a new fixture for each test, so every test starts with an empty directory and
// no configuration, database or preferences. State is prepared either through the program itself
// (imported) or behind its back (sql, writeSettings), always between two runs of korvi and never
// during one.
class CliTest : public ::testing::Test {
 protected:
  // Runs korvi with `args`, `input` on its standard input, and this process's environment
  // with XDG_CONFIG_HOME pointing at the test's own directory; `extraEnv` entries replace
  // the environment's of the same name. `withoutBus` takes away the session bus, so the
  // secret service cannot be reached.
  Result korvi(std::vector<std::string> args, const std::string& input = "",
               std::vector<std::string> extraEnv = {}, bool withoutBus = false) {
    // The vector is the helper's own copy. The program's path goes in front, so a test lists just
    // what a user would type after "korvi".
    args.insert(args.begin(), korviBinary().string());
    // Set on every run made through this helper, so that no test reads or changes the database and
    // preferences of the user running it.
    extraEnv.push_back("XDG_CONFIG_HOME=" + config.string());
    // Naming a socket that does not exist makes the connection fail. Merely leaving the variable
    // out would not be enough, because D-Bus libraries then look for the session bus in its
    // default place.
    if (withoutBus) extraEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    return runProgram(args, input, environmentWith(extraEnv), dir);
  }

  // The ids listed by `korvi sessions`, in order.
  std::vector<std::string> sessionIds() {
    Result listed = korvi({"sessions"});
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function
    // returning a vector cannot do. The same holds in imported().
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> ids;
    std::istringstream lines(listed.out);
    // Each session is one line whose first tab-separated field is the id. The order of the output
    // is kept, so tests can check the history order with ElementsAre.
    for (std::string line; std::getline(lines, line);)
      ids.push_back(line.substr(0, line.find('\t')));
    return ids;
  }

  // Imports `text` as a session file and answers the new session's id.
  std::string imported(const std::string& text, const std::string& name = "in.korvi.json") {
    // The default name ends in .korvi.json because import, called here without --format, picks the
    // format by the file's name. A second call with the same name overwrites the file, which is
    // harmless once the first import has finished.
    writeFile(dir / name, text);
    Result result = korvi({"import", (dir / name).string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return firstLine(result.out);
  }

  // Statements run on the program's database file, and a count read from it.
  std::string db() const { return "sqlite:" + (config / "com.korvi.app/korvi.db").string(); }
  // The statements need the tables the program creates, so a test calls imported() before it uses
  // this. The service lives for one call only, and load() has to come before execute().
  void sql(const std::string& statement) {
    platform::SqlService service;
    // The coroutine refers to its lambda and to the locals captured by reference. Both outlive it,
    // because runUntilComplete returns only when the task is done and the temporary lambda lasts
    // until the end of this statement.
    base::runUntilComplete([&]() -> base::Task<void> {
      co_await service.load(db());
      co_await service.execute(db(), statement, base::Json::array());
    }());
  }
  // The query must name its result column "n", as in "SELECT COUNT(*) AS n". A COUNT without GROUP
  // BY gives one row even for an empty table, so rows.at(0) exists; a missing row or column throws
  // and fails the test.
  std::int64_t count(const std::string& query) {
    platform::SqlService service;
    return base::runUntilComplete([&]() -> base::Task<std::int64_t> {
      co_await service.load(db());
      auto rows = co_await service.select(db(), query, base::Json::array());
      co_return rows.at(0).at("n").get<std::int64_t>();
    }());
  }

  // The preference file the program reads its settings record from.
  void writeSettings(const base::Json& record) {
    // Tests store settings before the program has run for the first time, so the directory may not
    // exist yet. An existing one is no error.
    fs::create_directories(config / "com.korvi.app");
    // The record is JSON text held in a JSON string, hence two dumps: {"parserMode":"ai"} becomes
    // {"korvi_settings":"{\"parserMode\":\"ai\"}"}. The whole file is replaced, so any other
    // preference stored before is gone.
    writeFile(config / "com.korvi.app/preferences.json",
              base::Json{{"korvi_settings", record.dump()}}.dump());
  }
  // Undoes the double encoding of writeSettings: the file is parsed first, then the string found
  // under the key. A key that is absent throws and so fails the test.
  base::Json storedPreference(const std::string& key) {
    auto all = base::Json::parse(readFile(config / "com.korvi.app/preferences.json"));
    return base::Json::parse(all.at(key).get<std::string>());
  }

  // The order of these three members matters: they are initialised from top to bottom and each
  // uses the one before it. The config directory is only named here, not created, which lets a
  // test check that a command did not create it.
  base::TempDir scratch{"korvi-cli"};
  const fs::path dir = scratch.path();
  const fs::path config = dir / "config";
};

// Each oddity here serves a check: the pin and the link's note must not survive an import, "r" and
// "c" must be replaced by new ids, l2 points at an atom that is not in the file, and only the root
// has a position, so the child has to be placed.
constexpr const char* kSessionFile = R"({
  "version": 1,
  "session": {"id": "old", "title": "Trip", "created_at": 1, "updated_at": 2, "pinned": true,
              "token_count": 9, "origin": "internal", "query": null, "url": null, "subtitle": "Root"},
  "atoms": [
    {"id": "r", "title": "Root", "body": "", "parent_id": null, "session_id": "old",
     "timestamp": 10, "noise": false, "depth": 0, "raw_content": "## Root", "children_parsed": true,
     "x": 5, "y": 6},
    {"id": "c", "title": "Child", "body": "harbour ships", "parent_id": "r", "session_id": "old",
     "timestamp": 11, "noise": false, "depth": 1, "raw_content": "", "children_parsed": false,
     "color": "#00ff00"}
  ],
  "skiaLinks": [
    {"id": "l1", "from_id": "r", "to_id": "c", "session_id": "old", "note": "n"},
    {"id": "l2", "from_id": "r", "to_id": "missing", "session_id": "old"}
  ]
})";

TEST_F(CliTest, ReadingCommandsWithoutADatabaseFindNothingAndCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // An empty list or search result is a success, and as JSON it is still a valid document, "[]".
  // Export is the one failure, because it was asked for a particular session and cannot deliver
  // it.
  const Case cases[] = {
      {{"sessions"}, 0, "", ""},
      {{"sessions", "--json"}, 0, "[]\n", ""},
      {{"search", "harbour"}, 0, "", ""},
      {{"search", "--json", "harbour"}, 0, "[]\n", ""},
      {{"export", "demo"}, 1, "", "korvi export: no stored session has the id demo\n"},
  };
  for (const Case& c : cases) {
    Result result = korvi(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
  // Has to be checked before the import below, which creates the configuration directory along
  // with the database.
  EXPECT_FALSE(fs::exists(config)) << "not even the configuration directory";

  // With a database they read it as the window left it: the demo is not seeded again.
  imported(kSessionFile);
  // The first import seeded the demo next to the imported session; removing it leaves one row. If
  // a reading command seeded again, both counts below would be 2.
  sql("DELETE FROM sessions WHERE id = 'demo'");
  EXPECT_EQ(sessionIds().size(), 1u);
  // Counted in the table itself after `korvi sessions` has run, so a row written during the
  // listing is noticed even if the listing did not show it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions"), 1);
}

TEST_F(CliTest, ImportThenExportRoundTripsUnderNewIds) {
  const std::string id = imported(kSessionFile);
  // The same file a second time: the id "old" inside it is not used as the key, so this makes
  // another session instead of clashing with the first or replacing it.
  const std::string otherId = imported(kSessionFile);
  EXPECT_NE(id, otherId);

  // Not pinned any more, so after the pinned demo (seeded by the first import, as the
  // window's start-up seeds it); the newer import first.
  EXPECT_THAT(sessionIds(), ElementsAre("demo", otherId, id));

  Result exported = korvi({"export", id, "-o", (dir / "out.korvi.json").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  const std::string text = readFile(dir / "out.korvi.json");
  EXPECT_TRUE(text.ends_with("}\n")) << "JSON output ends with a line feed";
  const auto file = base::OrderedJson::parse(text);
  EXPECT_EQ(file["session"]["id"], id);
  EXPECT_EQ(file["session"]["pinned"], false);
  EXPECT_EQ(file["session"]["query"], nullptr);  // as the database holds it
  EXPECT_EQ(file["session"]["subtitle"], "Root");
  ASSERT_EQ(file["atoms"].size(), 2u);
  const auto& root = file["atoms"][0];
  const auto& child = file["atoms"][1];
  // Atoms get new ids as well, otherwise the second import of this file would collide with the
  // first. The references move along: the child's parent_id was "r" and must now be the root's new
  // id, and so must the ends of the link.
  EXPECT_NE(root["id"], "r");
  EXPECT_EQ(child["parent_id"], root["id"]);
  EXPECT_EQ(root["x"], 5);
  EXPECT_EQ(child["color"], "#00ff00");
  // The link to an atom outside the file is pruned; the note did not travel.
  ASSERT_EQ(file["skiaLinks"].size(), 1u);
  EXPECT_EQ(file["skiaLinks"][0]["from_id"], root["id"]);
  EXPECT_EQ(file["skiaLinks"][0]["to_id"], child["id"]);
  EXPECT_FALSE(file["skiaLinks"][0].contains("note"));

  // Without -o the same document goes to standard output, and --format korvi is the default.
  EXPECT_EQ(korvi({"export", id}).out, text);
  EXPECT_EQ(korvi({"export", "--format", "korvi", id}).out, text);
}

TEST_F(CliTest, ASessionIsNamedByItsIdOrAUniqueStartOfIt) {
  imported(kSessionFile);  // makes the database
  // The id "abc" is also the start of the two others, so it tests that a whole match is tried
  // before prefixes. The ids "abc-1" and "abc-2" share the prefix "abc-", which is the ambiguous
  // case further down.
  sql("INSERT INTO sessions (id, title, created_at, updated_at) VALUES "
      "('abc-1', 'One', 1, 30), ('abc-2', 'Two', 1, 20), ('abc', 'Three', 1, 10)");
  auto exportedId = [&](const std::string& named) {
    Result result = korvi({"export", named});
    EXPECT_EQ(result.status, 0) << named << ": " << result.err;
    return result.status == 0
               ? base::OrderedJson::parse(result.out)["session"]["id"].get<std::string>()
               : "";
  };
  EXPECT_EQ(exportedId("abc-2"), "abc-2");
  EXPECT_EQ(exportedId("abc-1"), "abc-1");
  EXPECT_EQ(exportedId("abc"), "abc") << "a whole id wins over the ids it starts";
  EXPECT_EQ(exportedId("dem"), "demo");  // no generated id holds an "m"

  // With the hyphen no whole id matches any more and two ids begin this way. The command refuses
  // to choose, writes no document, and lists the candidates with their titles so that the user can
  // tell them apart.
  Result ambiguous = korvi({"export", "abc-"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.out, "");
  EXPECT_EQ(ambiguous.err,
            "korvi export: the id prefix abc- matches 2 sessions: abc-1 (One), abc-2 (Two); give "
            "more of the id\n");
  Result none = korvi({"export", "zzz"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "korvi export: no stored session has the id zzz\n");
}

TEST_F(CliTest, SessionsAsJsonForScripts) {
  const std::string id = imported(kSessionFile);
  // Fixed times make the listing comparable as a whole. The database holds milliseconds since
  // 1970: 1714564984005 is 2024-05-01 12:03:04 UTC plus 5 ms, and 0 is the epoch itself.
  sql("UPDATE sessions SET updated_at = 1714564984005, created_at = 0 WHERE id = '" + id + "'");
  Result listed = korvi({"sessions", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.ends_with("]\n"));
  const auto list = base::OrderedJson::parse(listed.out);
  ASSERT_EQ(list.size(), 2u);
  // The demo is pinned, and pinned sessions come before the others whatever their times.
  EXPECT_EQ(list[0]["id"], "demo");
  EXPECT_EQ(list[0]["pinned"], true);
  EXPECT_EQ(list[1], (base::OrderedJson{{"id", id},
                                        {"title", "Trip"},
                                        {"subtitle", "Root"},
                                        {"created_at", "1970-01-01T00:00:00.000Z"},
                                        {"updated_at", "2024-05-01T12:03:04.005Z"},
                                        {"pinned", false},
                                        {"token_count", 9},
                                        {"origin", "internal"},
                                        {"query", nullptr},
                                        {"url", nullptr}}));
}

TEST_F(CliTest, ExportAsCanvasAndOutline) {
  // Positions as the window gives them: the root where it was stored, its child placed
  // below it by the placement of new atoms.
  const std::string id = imported(kSessionFile);
  Result canvas = korvi({"export", id, "--format", "canvas"});
  ASSERT_EQ(canvas.status, 0) << canvas.err;
  EXPECT_TRUE(canvas.out.ends_with("}\n"));
  // Exporting twice must give identical bytes, so nothing in the canvas may depend on the run,
  // such as freshly made ids or the current time.
  EXPECT_EQ(korvi({"export", id, "--format", "canvas"}).out, canvas.out) << "the same file";
  const auto file = base::OrderedJson::parse(canvas.out);
  ASSERT_EQ(file["nodes"].size(), 2u);
  EXPECT_EQ(file["nodes"][0]["x"], 5);
  EXPECT_EQ(file["nodes"][0]["y"], 6);
  EXPECT_EQ(file["nodes"][1]["x"], 5);
  // The child had no stored position. It takes the root's x of 5 and lies 130 below the root's y
  // of 6, at 136.
  EXPECT_EQ(file["nodes"][1]["y"], 6 + 130);
  EXPECT_EQ(file["nodes"][1]["text"], "# Child\n\nharbour ships");
  // Both edges join the same two nodes: one stands for the parent relation, the other for the link
  // stored in the session.
  ASSERT_EQ(file["edges"].size(), 2u);  // the parent line and the link

  // The output file's name chooses when --format is not given.
  ASSERT_EQ(korvi({"export", id, "-o", (dir / "trip.canvas").string()}).status, 0);
  EXPECT_EQ(readFile(dir / "trip.canvas"), canvas.out);
  ASSERT_EQ(korvi({"export", id, "-o", (dir / "trip.md").string()}).status, 0);
  // In the outline an atom's depth becomes its heading level, while the link, which has no place
  // in the tree, follows after a rule as "Root → Child".
  EXPECT_EQ(readFile(dir / "trip.md"),
            "# Root\n\n## Child\n\nharbour ships\n\n---\n\n- Root → Child\n");
  EXPECT_EQ(korvi({"export", id, "--format", "markdown"}).out, readFile(dir / "trip.md"));

  // A canvas comes back in with its tree and link; what cannot be read is named.
  auto edited = file;
  // This third edge ends at a node that does not exist. Of the three, one must become the child's
  // parent, one the link, and this one must be dropped with a message without failing the import.
  edited["edges"].push_back(
      {{"id", "e9"}, {"fromNode", file["nodes"][0]["id"]}, {"toNode", "gone"}});
  writeFile(dir / "edited.canvas", edited.dump());
  Result back = korvi({"import", (dir / "edited.canvas").string()});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err, "korvi import: 1 edge names a node that is not in the file; left out\n");
  const std::string backId = firstLine(back.out);
  const auto again = base::OrderedJson::parse(korvi({"export", backId}).out);
  // The title must come from the canvas itself: the file is called edited.canvas and its root atom
  // "Root", so neither could supply "Trip".
  EXPECT_EQ(again["session"]["title"], "Trip");
  ASSERT_EQ(again["atoms"].size(), 2u);
  EXPECT_EQ(again["atoms"][1]["title"], "Child");
  EXPECT_EQ(again["atoms"][1]["parent_id"], again["atoms"][0]["id"]);
  EXPECT_EQ(again["skiaLinks"].size(), 1u);
}

TEST_F(CliTest, FailuresExplainThemselvesAndWriteNothing) {
  writeFile(dir / "bad.json", R"({"version":2,"session":{},"atoms":[]})");
  // The outer parts are well formed and the version is accepted; only the atom is wrong, with a
  // number as its id and its other fields missing. It therefore gets past the first check and
  // meets the second message.
  writeFile(dir / "atoms.json",
            R"({"version":1,"session":{"id":"s","title":"T"},"atoms":[{"id":1}]})");
  writeFile(dir / "bad.canvas", R"({"nodes":[{"id":"a","type":"text"}]})");
  writeFile(dir / "notes.md", "# Notes\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Several messages are given only up to the point where the detail begins, which is why they are
  // compared with StartsWith. The directory is among the unreadable inputs because on Linux
  // opening one can succeed and only reading it fails.
  const Case cases[] = {
      {{"import", (dir / "bad.json").string()}, 1, "korvi import: Invalid Korvi export file\n"},
      {{"import", (dir / "atoms.json").string()},
       1,
       "korvi import: Invalid Korvi file: malformed atom data\n"},
      {{"import", (dir / "bad.canvas").string()}, 1, "korvi import: Invalid canvas file: "},
      {{"import", "--format", "canvas", (dir / "bad.json").string()},
       1,
       "korvi import: Invalid canvas file: "},
      {{"import", (dir / "notes.md").string()},
       1,
       "korvi import: A Markdown outline cannot be imported"},
      {{"import", (dir / "nope.json").string()}, 1, "korvi import: cannot read "},
      {{"import", dir.string()}, 1, "korvi import: cannot read "},
      {{"convert", (dir / "nope.txt").string(), "-o", (dir / "x.json").string()},
       1,
       "korvi convert: cannot read "},
  };
  for (const Case& c : cases) {
    Result result = korvi(c.args);
    EXPECT_EQ(result.status, c.status) << c.args.back() << " " << result.err;
    EXPECT_THAT(result.err, StartsWith(c.message));
    EXPECT_EQ(result.out, "");
  }
  // The convert case named this file with -o, but its input could not be read, so no output may
  // appear, not even an empty file.
  EXPECT_FALSE(fs::exists(dir / "x.json"));
  // Nothing else in this test makes a database, so its absence shows that input is read and
  // checked before the database is opened for writing.
  EXPECT_FALSE(fs::exists(config / "com.korvi.app/korvi.db")) << "no import reached it";
}

TEST_F(CliTest, ImportThatFailsHalfwayLeavesNothingStored) {
  // Run once while inserting still works: it creates the tables, which the trigger below needs.
  imported(kSessionFile);
  sql("DELETE FROM sessions WHERE id <> 'demo'");
  // The database refuses the second atom, after the session row has been written.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON atoms WHEN NEW.title = 'Child' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  // Emptying the table lets the last check expect exactly 0 links without having to leave out any
  // that belong to the demo.
  sql("DELETE FROM skia_links");
  // Written by hand instead of through imported(), which expects the import to succeed.
  writeFile(dir / "in.korvi.json", kSessionFile);
  Result result = korvi({"import", (dir / "in.korvi.json").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("refused by the test"));
  EXPECT_EQ(result.out, "");
  // By the time the trigger fires on "Child", the session row has been written. All three counts
  // at 0 mean that the import undoes its earlier steps when a later one fails. The atom count also
  // relies on the deletion above having taken the first import's atoms with it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions WHERE id <> 'demo'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM atoms WHERE session_id <> 'demo'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM skia_links"), 0);
}

TEST_F(CliTest, ExportToAnUnwritablePlaceLeavesNoFile) {
  imported(kSessionFile);
  Result result = korvi({"export", "demo", "-o", (dir / "no/such/dir/out.json").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("korvi export: cannot write "));
  // Checks the topmost missing directory, so it also shows that the command does not create the
  // parents of an output path.
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(CliTest, SearchFindsAtomsOfEverySession) {
  const std::string id = imported(kSessionFile);
  // Upper case and only the start of a word: the search ignores case and "HARB" finds "harbour".
  Result found = korvi({"search", "HARB"});
  ASSERT_EQ(found.status, 0) << found.err;
  // Not a terminal: plain text, no escape codes.
  EXPECT_EQ(found.out,
            id + "\t" + found.out.substr(id.size() + 1, 36) + "\tChild\tharbour ships\n");

  Result json = korvi({"search", "--json", "harbour", "ships"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.ends_with("]\n"));
  const auto groups = base::OrderedJson::parse(json.out);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["session_id"], id);
  EXPECT_EQ(groups[0]["session_title"], "Trip");
  ASSERT_EQ(groups[0]["hits"].size(), 1u);
  const auto& hit = groups[0]["hits"][0];
  EXPECT_EQ(hit["title"], "Child");
  EXPECT_EQ(hit["snippet"], "harbour ships");
  // The runs put together give the snippet back: "harbour" + " " + "ships". The blank between two
  // matches is a run of its own that does not match, so a script can highlight without searching
  // again.
  EXPECT_EQ(hit["snippet_runs"],
            (base::OrderedJson::array({{{"text", "harbour"}, {"match", true}},
                                       {{"text", " "}, {"match", false}},
                                       {{"text", "ships"}, {"match", true}}})));

  // Text that means something to the engine is searched as text.
  for (const char* query : {"\"", "AND", "*", "NEAR(", "title:Child"}) {
    // The "--" ends the options, so no query can be taken for one. Only the status is checked,
    // since what matters is that quotes, operators and column names do not cause a syntax error in
    // the search engine.
    Result hostile = korvi({"search", "--", query});
    EXPECT_EQ(hostile.status, 0) << query << ": " << hostile.err;
  }
  EXPECT_EQ(korvi({"search", "nowhere"}).out, "");

  // On a terminal the matches are bold, and finding nothing is said.
  const auto terminalEnv = environmentWith({"XDG_CONFIG_HOME=" + config.string(), "TERM=xterm"});
  Result shown = runInTerminal({korviBinary().string(), "search", "harbour"}, "", "", terminalEnv);
  EXPECT_EQ(shown.status, 0);
  // ESC[1m switches bold on and ESC[22m switches it off again. The line ends in \r\n because the
  // terminal turns each line feed into that pair, not because the program writes it.
  EXPECT_THAT(shown.out, HasSubstr("\tChild\t\x1b[1mharbour\x1b[22m ships\r\n"));
  Result nothing =
      runInTerminal({korviBinary().string(), "search", "nowhere"}, "", "", terminalEnv);
  // A terminal shows standard output and standard error as one stream, so the message appears in
  // `out` here. When the output is piped, an empty result stays silent on both streams, as the
  // first test expects.
  EXPECT_EQ(nothing.out, "korvi search: no atom matches\r\n");
}

TEST_F(CliTest, TokenPrintsTheStoredTokenMakingItOnFirstUse) {
  Result first = korvi({"token"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, MatchesRegex("[a-z0-9]{16}_[a-z0-9]{16}\n"));
  // The comparison includes the line feed, so the file holds exactly the line that was printed.
  // The second run then has to read this file, as a newly made token would differ.
  EXPECT_EQ(readFile(config / "com.korvi.app/extract-token"), first.out);
  EXPECT_EQ(korvi({"token"}).out, first.out);
}

TEST_F(CliTest, ConvertStandardInputInAiMode) {
  Result result = korvi({"convert", "--mode", "ai", "--title", "My answer", "-"},
                        "## One\nfirst\n## Two\nsecond");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with("}\n"));
  const auto file = base::OrderedJson::parse(result.out);
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["session"]["title"], "My answer");
  EXPECT_EQ(file["session"]["parserMode"], "ai");
  // The root is named after the first heading, and its title is also the session's subtitle. The
  // atoms are listed with the root first, so "Two" at index 2 names the atom at index 0 as its
  // parent.
  EXPECT_EQ(file["session"]["subtitle"], "One");
  // A converted session leaves the field out, while a session exported from the database carries
  // it as null.
  EXPECT_FALSE(file["session"].contains("query"));
  ASSERT_EQ(file["atoms"].size(), 3u);
  EXPECT_EQ(file["atoms"][0]["title"], "One");
  EXPECT_EQ(file["atoms"][2]["title"], "Two");
  EXPECT_EQ(file["atoms"][2]["parent_id"], file["atoms"][0]["id"]);
  for (const auto& atom : file["atoms"]) EXPECT_EQ(atom["session_id"], file["session"]["id"]);
  EXPECT_TRUE(file["skiaLinks"].empty());

  // The result imports as it is.
  writeFile(dir / "converted.json", result.out);
  EXPECT_EQ(korvi({"import", (dir / "converted.json").string()}).status, 0);
}

TEST_F(CliTest, ConvertChoosesTheModeByTheInputsKind) {
  // The settings' mode is "manual", which would keep every input as one atom.
  writeSettings({{"parserMode", "manual"}});
  writeFile(dir / "page.html", "<h1>Title</h1><p>Intro text</p><h2>Part</h2><p>Part text</p>");
  // The text starts with a tag, yet it must be read as a model's answer: markup at the start of a
  // .txt file does not turn it into a page.
  writeFile(dir / "page.txt", "<div>not a page</div>\n## One\nfirst\n## Two\nsecond");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string mode;
    std::size_t atoms;
  };
  // The page yields a root and one atom per heading, 3 in all; --deep adds an atom for each of the
  // two paragraphs, making 5. Standard input has no name, so there the kind must come from the
  // content. The last two cases show that an explicit --mode wins over the kind.
  const Case cases[] = {
      {{(dir / "page.html").string()}, "", "syntactic", 3},
      {{"--deep", (dir / "page.html").string()}, "", "syntactic", 5},
      {{"-"}, "<!DOCTYPE html><html><body>Only text</body></html>", "syntactic", 1},
      {{"-"}, "<p>A paragraph</p>", "syntactic", 2},
      {{(dir / "page.txt").string()}, "", "ai", 4},  // the root, "Intro", One, Two
      {{"-"}, "## One\nfirst", "ai", 2},
      {{"--mode", "settings", (dir / "page.html").string()}, "", "manual", 1},
      {{"--mode=ai", (dir / "page.html").string()}, "", "ai", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result result = korvi(args, c.input);
    ASSERT_EQ(result.status, 0) << c.args.back() << ": " << result.err;
    const auto file = base::OrderedJson::parse(result.out);
    EXPECT_EQ(file["session"]["parserMode"], c.mode) << c.args.back() << " " << c.input;
    EXPECT_EQ(file["atoms"].size(), c.atoms) << c.args.back() << " " << c.input;
  }
  EXPECT_EQ(storedPreference("korvi_settings")["parserMode"], "manual") << "never rewritten";
}

TEST_F(CliTest, ConvertPageSyntacticallyToAFile) {
  writeFile(dir / "page.html", "<h1>Title</h1><p>Intro text</p><h2>Part</h2><p>Part text</p>");
  Result result = korvi({"convert", "--deep", "-o", (dir / "page.korvi.json").string(),
                         (dir / "page.html").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const auto file = base::OrderedJson::parse(readFile(dir / "page.korvi.json"));
  std::vector<std::string> titles;
  for (const auto& atom : file["atoms"]) titles.push_back(atom["title"]);
  // Without --title or a title element, a page is named after its file.
  EXPECT_THAT(titles, ElementsAre("page.html", "Title", "Intro text", "Part", "Part text"));

  // A page's title element names it as the browser extension would; the session title is
  // its first 50 characters.
  const std::string longTitle(60, 'x');
  // The tag in capitals and the &amp; test that the element is found in any case and its entity
  // decoded.
  Result titled =
      korvi({"convert", "-"}, "<head><TITLE>Tom &amp; " + longTitle + "</TITLE></head><h1>A</h1>");
  ASSERT_EQ(titled.status, 0) << titled.err;
  const auto titledFile = base::OrderedJson::parse(titled.out);
  EXPECT_EQ(titledFile["atoms"][0]["title"], "Tom & " + longTitle);
  // The atom keeps the whole title of 66 characters, but the session's is cut at 50: the 6 of "Tom
  // & " and 44 times "x".
  EXPECT_EQ(titledFile["session"]["title"], ("Tom & " + longTitle).substr(0, 50));

  // The same atoms as a canvas, laid out as the window would place them, and as an outline.
  Result canvas = korvi({"convert", "--format", "canvas", (dir / "page.html").string()});
  ASSERT_EQ(canvas.status, 0) << canvas.err;
  const auto nodes = base::OrderedJson::parse(canvas.out)["nodes"];
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]["y"], 60);
  // The same distance as in the canvas of a stored session: 60 + 130 = 190.
  EXPECT_EQ(nodes[1]["y"], 190);
  Result outline =
      korvi({"convert", "-o", (dir / "page.md").string(), (dir / "page.html").string()});
  ASSERT_EQ(outline.status, 0) << outline.err;
  // Each section with the text it was cut from, and split deep, each block once.
  EXPECT_EQ(readFile(dir / "page.md"),
            "# page.html\n\n## Title\n\nIntro text\n\n### Part\n\nPart text\n");
  EXPECT_EQ(nodes[1]["text"], "# Title\n\nIntro text");
  // The deep file is stored first to show that the outline made from the database matches the
  // split. Every paragraph is now an atom and appears as a heading, so it must not be repeated as
  // the body of the section it came from.
  const std::string stored = imported(readFile(dir / "page.korvi.json"));
  Result deepOutline = korvi({"export", stored, "--format", "markdown"});
  ASSERT_EQ(deepOutline.status, 0) << deepOutline.err;
  EXPECT_EQ(deepOutline.out,
            "# page.html\n\n## Title\n\n### Intro text\n\n### Part\n\n#### Part text\n");
}

TEST_F(CliTest, ConvertSemanticAsksTheParserProviderWithTheStoredKey) {
  model::ProviderServer server;
  // Queued before the program starts, so that the reply is ready when the request arrives. The 7
  // is the input token count that the usage record is checked for at the end.
  server.enqueue(model::claudeTextReply(R"([{"title":"Harbour","raw_content":"Ships."}])", 7, 3));
  // A key kept in the settings record by an older version, and no secret service to move
  // it to: the program uses it as it stands.
  writeSettings({{"parserMode", "semantic"}, {"noiseDefault", true}, {"anthropicKey", "sk-test"}});
  Result result = korvi({"convert", "--mode", "settings", "--title", "Port", "-"},
                        "<h1>Port</h1>\n<p>Ships.</p>",
                        {"KORVI_ANTHROPIC_ORIGIN=" + server.origin()}, /*withoutBus=*/true);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto file = base::OrderedJson::parse(result.out);
  ASSERT_EQ(file["atoms"].size(), 2u);
  EXPECT_EQ(file["atoms"][0]["title"], "Port");
  // The text of the page without its tags, the heading and the paragraph joined by a blank.
  EXPECT_EQ(file["atoms"][0]["raw_content"], "Port Ships.");
  EXPECT_EQ(file["atoms"][1]["title"], "Harbour");
  EXPECT_EQ(file["session"]["parserMode"], "semantic");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-test");
  // Usage goes into the same preference file as the settings, so runs on the command line count
  // towards the stored total.
  EXPECT_EQ(storedPreference("korvi_usage")["parserInput"], 7);
}

TEST_F(CliTest, ProviderFailureThatQuotesTheKeyIsPrintedWithTheKeyHidden) {
  model::ProviderServer server;
  // 401 is not retried: one request, whose failure the fallback logs.
  model::ScriptedReply refusal;
  refusal.status = 401;
  // The provider's message repeats the key that was sent. The program passes such messages on to
  // the user, so the key has to be replaced before printing; the reason around it must stay
  // readable.
  refusal.body = R"({"type":"error","error":{"message":"invalid x-api-key sk-quoted-5e1d"}})";
  server.enqueue(refusal);
  writeSettings(
      {{"parserMode", "semantic"}, {"noiseDefault", true}, {"anthropicKey", "sk-quoted-5e1d"}});
  Result result = korvi({"convert", "--mode", "settings", "-"}, "Some text about ships.",
                        {"KORVI_ANTHROPIC_ORIGIN=" + server.origin()}, /*withoutBus=*/true);
  // A step that falls back is still a success without --strict: the atoms are made without the
  // model's help and only standard error tells of it.
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_THAT(result.err, HasSubstr("invalid x-api-key [hidden]"));
  // Searches all of standard error, since the key could also show in a second message besides the
  // one checked above.
  EXPECT_EQ(result.err.find("sk-quoted-5e1d"), std::string::npos) << result.err;
}

TEST_F(CliTest, AFallenBackModelStepNamesTheCommandLineRemedy) {
  model::ProviderServer server;
  const std::vector<std::string> env = {"KORVI_ANTHROPIC_ORIGIN=" + server.origin()};
  const std::string text = "Some text about ships and harbours.";
  Result result = korvi({"convert", "--mode", "semantic", "-"}, text, env, /*withoutBus=*/true);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto file = base::OrderedJson::parse(result.out);
  ASSERT_EQ(file["atoms"].size(), 1u);
  // Without the model the text is kept whole as a single atom, titled with the text itself.
  EXPECT_EQ(file["atoms"][0]["title"], text);
  EXPECT_EQ(file["session"]["title"], "Extracted page");
  // A missing key is noticed before anything is sent; the server is there to prove that no request
  // was made.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(result.err,
            "korvi convert: the section extraction fell back: no Anthropic API key is stored; "
            "store one with 'korvi key set claude' (or convert without a model: --mode ai or "
            "--mode syntactic)\n");

  // A provider that fails: its reason, one line for each step that fell back.
  writeSettings({{"accurateNoise", true}, {"noiseDefault", false}, {"anthropicKey", "sk-test"}});
  // With these settings both the noise filter and the section extraction ask the provider, so two
  // refusals are needed. The steps run in that order, and the two lines of standard error are
  // checked in it.
  for (int i = 0; i < 2; ++i) server.enqueue({.status = 401, .body = R"({"error":"no"})"});
  Result down = korvi({"convert", "--mode", "semantic", "-"}, text, env, /*withoutBus=*/true);
  ASSERT_EQ(down.status, 0) << down.err;
  std::istringstream lines(down.err);
  std::vector<std::string> errors;
  for (std::string line; std::getline(lines, line);) errors.push_back(line);
  ASSERT_EQ(errors.size(), 2u) << down.err;
  EXPECT_THAT(errors[0], StartsWith("korvi convert: the noise filter fell back: "));
  EXPECT_THAT(errors[0], HasSubstr("(or keep the noise with --include-noise)"));
  EXPECT_THAT(errors[1], StartsWith("korvi convert: the section extraction fell back: "));
  // There is no settings window on the command line, so the advice must name commands and options
  // instead.
  EXPECT_THAT(down.err, Not(HasSubstr("Settings")));

  // --strict: status 3 and nothing written.
  writeSettings({});
  Result strict =
      korvi({"convert", "--strict", "--mode", "semantic", "-o", (dir / "out.json").string(), "-"},
            text, {}, /*withoutBus=*/true);
  // The value of kFellBack, distinct from kFailed, so that a script can tell a missing model
  // answer from an unreadable input.
  EXPECT_EQ(strict.status, 3);
  EXPECT_THAT(strict.err, HasSubstr("korvi convert: nothing written (--strict)\n"));
  EXPECT_FALSE(fs::exists(dir / "out.json"));
  // A step that did not fall back leaves --strict at 0.
  EXPECT_EQ(korvi({"convert", "--strict", "--mode", "ai", "-"}, text).status, 0);
}

TEST_F(CliTest, ConvertFlagsOverrideTheSettingsForThisRunOnly) {
  // Kept in a variable because the stored record is compared with it at the end, after runs with
  // different options.
  const base::Json record = {{"parserMode", "manual"}, {"noiseDefault", false}};
  writeSettings(record);
  // Noise is filtered (the settings do not include it by default) unless asked for.
  const std::string answer = "Sure!\n\n## A\nx";
  Result filtered = korvi({"convert", "--mode", "ai", "-"}, answer);
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  // The filter removed the greeting "Sure!" and the blank lines after it. With --include-noise the
  // same input has to come through unchanged, to the last character.
  EXPECT_EQ(base::OrderedJson::parse(filtered.out)["atoms"][0]["raw_content"], "## A\nx");
  Result kept = korvi({"convert", "--mode=ai", "--include-noise", "-"}, answer);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(base::OrderedJson::parse(kept.out)["atoms"][0]["raw_content"], answer);
  // With --mode settings the stored mode applies, and the stored record is unchanged.
  Result manual = korvi({"convert", "--mode", "settings", "-"}, answer);
  EXPECT_EQ(base::OrderedJson::parse(manual.out)["atoms"].size(), 1u);
  EXPECT_EQ(storedPreference("korvi_settings"), record);
}

TEST_F(CliTest, KeysGoIntoTheSecretServiceFromStandardInputOnly) {
  // A secret service with a bus of its own. Every run in this test that is meant to reach it must
  // be given its address, or the keys would go to the user's real keyring.
  platform::PrivateKeyring keyring;
  const std::vector<std::string> bus = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()};
  // Looks the key up with secret-tool and not with korvi, so the test sees what the service really
  // holds and under which attributes. A key that is not there gives an empty string.
  auto stored = [&](const std::string& name) {
    return keyring
        .secretTool({"lookup", "service", "com.korvi.app", "username", name, "target", "default"})
        .output;
  };
  Result set = korvi({"key", "set", "claude"}, "  sk-from-stdin\n", bus);
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  // The blanks before the key and the line feed after it are stripped; a pasted key often carries
  // them and the provider would refuse it.
  EXPECT_EQ(stored("anthropicKey"), "sk-from-stdin");

  // The stored key is the one convert sends.
  model::ProviderServer server;
  server.enqueue(model::claudeTextReply(R"([{"title":"Harbour","raw_content":"Ships."}])", 1, 1));
  std::vector<std::string> env = bus;
  env.push_back("KORVI_ANTHROPIC_ORIGIN=" + server.origin());
  ASSERT_EQ(korvi({"convert", "--mode", "semantic", "-"}, "Ships in the harbour.", env).status, 0);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-from-stdin");

  struct Refused {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  // Mistakes in the arguments end with status 2, bad input with status 1. Two lines are refused as
  // a whole, since storing just the first could keep a wrong key unnoticed.
  const Refused refused[] = {
      {{"key", "set", "claude", "sk-in-argv"}, "", 2, "korvi key set: unexpected argument"},
      {{"key", "set", "claude"}, "", 1, "korvi key set: no key on standard input\n"},
      {{"key", "set", "claude"}, "sk-one\nsk-two\n", 1, "korvi key set: the key on standard"},
      {{"key", "set", "mistral"},
       "sk",
       2,
       "korvi key set: NAME: mistral not in {claude,gpt,gemini}"},
  };
  for (const Refused& r : refused) {
    Result result = korvi(r.args, r.input, bus);
    EXPECT_EQ(result.status, r.status) << r.args.back();
    EXPECT_THAT(result.err, StartsWith(r.err)) << r.args.back();
  }
  // None of the refused calls may have touched the key stored at the start, not even the one with
  // empty input.
  EXPECT_EQ(stored("anthropicKey"), "sk-from-stdin");

  // Typed on a terminal, the key is asked for and never shown.
  const auto terminalEnv = environmentWith({"XDG_CONFIG_HOME=" + config.string(), bus[0]});
  Result typed = runInTerminal({korviBinary().string(), "key", "set", "gpt"},
                               "press Enter: ", "sk-typed-9f2\n", terminalEnv);
  EXPECT_EQ(typed.status, 0) << typed.out;
  // Everything the terminal showed is compared, not searched for the prompt, so a key echoed even
  // in part would fail the test.
  EXPECT_EQ(typed.out, "Paste the OpenAI API key and press Enter: \r\n");
  EXPECT_EQ(stored("openaiKey"), "sk-typed-9f2");

  // A deletion also takes a key an older version left in the settings record.
  writeSettings({{"parserMode", "ai"}, {"openaiKey", "sk-legacy"}});
  ASSERT_EQ(korvi({"key", "delete", "gpt"}, "", bus).status, 0);
  EXPECT_EQ(stored("openaiKey"), "");
  // If the old copy stayed in the settings record, the program would go on using it after the
  // deletion.
  EXPECT_FALSE(storedPreference("korvi_settings").contains("openaiKey"));
  ASSERT_EQ(korvi({"key", "delete", "claude"}, "", bus).status, 0);
  EXPECT_EQ(stored("anthropicKey"), "");
  // Deleting twice is a success: the command promises that no key is stored afterwards, and that
  // already holds.
  EXPECT_EQ(korvi({"key", "delete", "claude"}, "", bus).status, 0) << "nothing to delete";

  // Without a secret service the failure is said, not swallowed.
  Result unreachable = korvi({"key", "set", "gemini"}, "sk", {}, /*withoutBus=*/true);
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_THAT(unreachable.err, StartsWith("korvi key set: "));
}

}  // namespace
}  // namespace cli
