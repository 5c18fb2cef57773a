// The scripting subcommands, run as the real `korvi` program in a process of its own with a
// private XDG_CONFIG_HOME, as a user's script would run them.
#include "cli/cli_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Result = ProcessResult;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class CliTest : public ::testing::Test {
 protected:
  CliTest() { fs::create_directories(dir / "config"); }

  // Runs korvi with `args`, `input` on its standard input, and this process's environment
  // with XDG_CONFIG_HOME pointing at the test's own directory; `extraEnv` entries replace
  // the environment's of the same name. `withoutBus` takes away the session bus, so the
  // secret service cannot be reached.
  Result korvi(std::vector<std::string> args, const std::string& input = "",
               std::vector<std::string> extraEnv = {}, bool withoutBus = false) {
    args.insert(args.begin(), korviBinary().string());
    extraEnv.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    if (withoutBus) extraEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    return runProgram(args, input, environmentWith(extraEnv), dir);
  }

  // The ids listed by `korvi sessions`, in order.
  std::vector<std::string> sessionIds() {
    Result listed = korvi({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> ids;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
      ids.push_back(line.substr(0, line.find('\t')));
    return ids;
  }

  // The preference file the program reads its settings record from.
  void writeSettings(const base::Json& record) {
    fs::create_directories(dir / "config/com.korvi.app");
    writeFile(dir / "config/com.korvi.app/preferences.json",
              base::Json{{"korvi_settings", record.dump()}}.dump());
  }
  base::Json storedPreference(const std::string& key) {
    auto all = base::Json::parse(readFile(dir / "config/com.korvi.app/preferences.json"));
    return base::Json::parse(all.at(key).get<std::string>());
  }

  base::TempDir scratch{"korvi-cli"};
  const fs::path dir = scratch.path();
};

constexpr const char* kSessionFile = R"({
  "version": 1,
  "session": {"id": "old", "title": "Trip", "created_at": 1, "updated_at": 2, "pinned": true,
              "token_count": 9, "origin": "internal", "query": null, "url": null, "subtitle": "Root"},
  "atoms": [
    {"id": "r", "title": "Root", "body": "", "parent_id": null, "session_id": "old",
     "timestamp": 10, "noise": false, "depth": 0, "raw_content": "## Root", "children_parsed": true,
     "x": 5, "y": 6},
    {"id": "c", "title": "Child", "body": "b", "parent_id": "r", "session_id": "old",
     "timestamp": 11, "noise": false, "depth": 1, "raw_content": "", "children_parsed": false,
     "color": "#00ff00"}
  ],
  "skiaLinks": [
    {"id": "l1", "from_id": "r", "to_id": "c", "session_id": "old", "note": "n"},
    {"id": "l2", "from_id": "r", "to_id": "missing", "session_id": "old"}
  ]
})";

TEST_F(CliTest, SessionsListsTheSeededDemoFirst) {
  Result listed = korvi({"sessions"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, StartsWith("demo\t"));
  EXPECT_THAT(listed.out, HasSubstr("\t\u2605\tKorvi \u2014 how it works\n"));
}

TEST_F(CliTest, ImportThenExportRoundTripsUnderNewIds) {
  writeFile(dir / "in.korvi.json", kSessionFile);
  Result first = korvi({"import", (dir / "in.korvi.json").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string id = first.out.substr(0, first.out.find('\n'));
  Result second = korvi({"import", (dir / "in.korvi.json").string()});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string otherId = second.out.substr(0, second.out.find('\n'));
  EXPECT_NE(id, otherId);

  // Not pinned any more, so after the pinned demo; the newer import first.
  EXPECT_THAT(sessionIds(), ::testing::ElementsAre("demo", otherId, id));

  Result exported = korvi({"export", id, "-o", (dir / "out.korvi.json").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  const auto file = base::OrderedJson::parse(readFile(dir / "out.korvi.json"));
  EXPECT_EQ(file["session"]["id"], id);
  EXPECT_EQ(file["session"]["pinned"], false);
  EXPECT_EQ(file["session"]["query"], nullptr);  // as the database holds it
  EXPECT_EQ(file["session"]["subtitle"], "Root");
  ASSERT_EQ(file["atoms"].size(), 2u);
  const auto& root = file["atoms"][0];
  const auto& child = file["atoms"][1];
  EXPECT_NE(root["id"], "r");
  EXPECT_EQ(child["parent_id"], root["id"]);
  EXPECT_EQ(root["x"], 5);
  EXPECT_EQ(child["color"], "#00ff00");
  // The link to an atom outside the file is pruned; the note did not travel.
  ASSERT_EQ(file["skiaLinks"].size(), 1u);
  EXPECT_EQ(file["skiaLinks"][0]["from_id"], root["id"]);
  EXPECT_EQ(file["skiaLinks"][0]["to_id"], child["id"]);
  EXPECT_FALSE(file["skiaLinks"][0].contains("note"));

  // Without -o the same document goes to standard output.
  Result toStdout = korvi({"export", id});
  ASSERT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, readFile(dir / "out.korvi.json"));
}

TEST_F(CliTest, FailuresExplainThemselvesAndWriteNothing) {
  writeFile(dir / "bad.json", R"({"version":2,"session":{},"atoms":[]})");
  writeFile(dir / "atoms.json",
            R"({"version":1,"session":{"id":"s","title":"T"},"atoms":[{"id":1}]})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"import", (dir / "bad.json").string()}, 1, "korvi import: Invalid Korvi export file\n"},
      {{"import", (dir / "atoms.json").string()},
       1,
       "korvi import: Invalid Korvi file: malformed atom data\n"},
      {{"import", (dir / "nope.json").string()}, 1, "korvi import: cannot read "},
      {{"import", dir.string()}, 1, "korvi import: cannot read "},
      {{"import"}, 2, "korvi import: expects one FILE"},
      {{"export", "no-such-id", "-o", (dir / "x.json").string()},
       1,
       "korvi export: no stored session has the id no-such-id\n"},
      {{"export", "demo", "--frobnicate"}, 2, "korvi export: unknown option '--frobnicate'"},
      {{"export", "demo", "-o"}, 2, "korvi export: option '-o' needs a value"},
      {{"sessions", "extra"}, 2, "korvi sessions: unexpected argument 'extra'"},
      {{"convert", "--mode", "fancy", "-"}, 2, "korvi convert: unknown mode 'fancy'"},
      {{"convert", (dir / "nope.txt").string(), "-o", (dir / "x.json").string()},
       1,
       "korvi convert: cannot read "},
      {{"convert"}, 2, "korvi convert: expects one INPUT"},
      // Neither opens the window.
      {{"--frobnicate"}, 2, "korvi: unknown option '--frobnicate'\n"},
      {{"exprot", "demo"}, 2, "korvi: unknown command 'exprot'\n"},
  };
  for (const Case& c : cases) {
    Result result = korvi(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0] << " " << result.err;
    EXPECT_THAT(result.err, StartsWith(c.message));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "x.json"));
  EXPECT_THAT(sessionIds(), ::testing::ElementsAre("demo"));
}

TEST_F(CliTest, ImportThatFailsHalfwayLeavesNothingStored) {
  ASSERT_EQ(korvi({"sessions"}).status, 0);
  // The database refuses the second atom, after the session row has been written.
  const std::string db = "sqlite:" + (dir / "config/com.korvi.app/korvi.db").string();
  auto count = [&](const std::string& query) {
    platform::SqlService sql;
    return base::runUntilComplete([&]() -> base::Task<std::int64_t> {
      co_await sql.load(db);
      auto rows = co_await sql.select(db, query, base::Json::array());
      co_return rows.at(0).at("n").get<std::int64_t>();
    }());
  };
  {
    platform::SqlService sql;
    base::runUntilComplete([&]() -> base::Task<void> {
      co_await sql.load(db);
      co_await sql.execute(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON atoms WHEN NEW.title = 'Child' "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                           base::Json::array());
    }());
  }
  writeFile(dir / "in.korvi.json", kSessionFile);
  Result result = korvi({"import", (dir / "in.korvi.json").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("refused by the test"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions WHERE id <> 'demo'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM atoms WHERE session_id <> 'demo'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM skia_links"), 0);
}

TEST_F(CliTest, ExportToAnUnwritablePlaceLeavesNoFile) {
  Result result = korvi({"export", "demo", "-o", (dir / "no/such/dir/out.json").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("korvi export: cannot write "));
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(CliTest, TokenPrintsTheStoredTokenMakingItOnFirstUse) {
  Result first = korvi({"token"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, ::testing::MatchesRegex("[a-z0-9]{16}_[a-z0-9]{16}\n"));
  EXPECT_EQ(readFile(dir / "config/com.korvi.app/extract-token"), first.out);
  EXPECT_EQ(korvi({"token"}).out, first.out);

  Result extra = korvi({"token", "again"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.err, "korvi token: unexpected argument 'again'\n");
}

TEST_F(CliTest, HelpForEachSubcommand) {
  for (const char* name : {"convert", "sessions", "export", "import", "token"}) {
    Result help = korvi({name, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith(std::string("Usage: korvi ") + name)) << name;
  }
  Result help = korvi({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* name : {"convert", "sessions", "export", "import", "token"}) {
    EXPECT_THAT(help.out, HasSubstr(std::string("korvi ") + name)) << name;
  }
  EXPECT_EQ(korvi({"--version"}).out, "1.0.1\n");
}

TEST_F(CliTest, ConvertStandardInputInAiMode) {
  Result result = korvi({"convert", "--mode", "ai", "--title", "My answer", "-"},
                        "## One\nfirst\n## Two\nsecond");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto file = base::OrderedJson::parse(result.out);
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["session"]["title"], "My answer");
  EXPECT_EQ(file["session"]["parserMode"], "ai");
  EXPECT_EQ(file["session"]["subtitle"], "One");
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

TEST_F(CliTest, ConvertPageSyntacticallyToAFile) {
  writeFile(dir / "page.html", "<h1>Title</h1><p>Intro text</p><h2>Part</h2><p>Part text</p>");
  Result result = korvi({"convert", "--mode", "syntactic", "--deep", "-o",
                         (dir / "page.korvi.json").string(), (dir / "page.html").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const auto file = base::OrderedJson::parse(readFile(dir / "page.korvi.json"));
  std::vector<std::string> titles;
  for (const auto& atom : file["atoms"]) titles.push_back(atom["title"]);
  // Without --title or a title element, a page is named after its file.
  EXPECT_THAT(titles,
              ::testing::ElementsAre("page.html", "Title", "Intro text", "Part", "Part text"));

  // A page's title element names it as the browser extension would; the session title is
  // its first 50 characters.
  const std::string longTitle(60, 'x');
  Result titled = korvi({"convert", "--mode", "syntactic", "-"},
                        "<head><TITLE>Tom &amp; " + longTitle + "</TITLE></head><h1>A</h1>");
  ASSERT_EQ(titled.status, 0) << titled.err;
  const auto titledFile = base::OrderedJson::parse(titled.out);
  EXPECT_EQ(titledFile["atoms"][0]["title"], "Tom & " + longTitle);
  EXPECT_EQ(titledFile["session"]["title"], ("Tom & " + longTitle).substr(0, 50));
}

TEST_F(CliTest, ConvertSemanticAsksTheParserProviderWithTheStoredKey) {
  model::ProviderServer server;
  server.enqueue(model::claudeTextReply(R"([{"title":"Harbour","raw_content":"Ships."}])", 7, 3));
  // A key kept in the settings record by an older version, and no secret service to move
  // it to: the program uses it as it stands.
  writeSettings({{"parserMode", "semantic"}, {"noiseDefault", true}, {"anthropicKey", "sk-test"}});
  Result result = korvi({"convert", "--title", "Port", "-"}, "<h1>Port</h1>\n<p>Ships.</p>",
                        {"KORVI_ANTHROPIC_ORIGIN=" + server.origin()}, /*withoutBus=*/true);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto file = base::OrderedJson::parse(result.out);
  ASSERT_EQ(file["atoms"].size(), 2u);
  EXPECT_EQ(file["atoms"][0]["title"], "Port");
  EXPECT_EQ(file["atoms"][0]["raw_content"], "Port Ships.");
  EXPECT_EQ(file["atoms"][1]["title"], "Harbour");
  EXPECT_EQ(file["session"]["parserMode"], "semantic");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(storedPreference("korvi_usage")["parserInput"], 7);
}

TEST_F(CliTest, ProviderFailureThatQuotesTheKeyIsPrintedWithTheKeyHidden) {
  model::ProviderServer server;
  // 401 is not retried: one request, whose failure the fallback logs.
  model::ScriptedReply refusal;
  refusal.status = 401;
  refusal.body = R"({"type":"error","error":{"message":"invalid x-api-key sk-quoted-5e1d"}})";
  server.enqueue(refusal);
  writeSettings(
      {{"parserMode", "semantic"}, {"noiseDefault", true}, {"anthropicKey", "sk-quoted-5e1d"}});
  Result result = korvi({"convert", "-"}, "Some text about ships and harbours.",
                        {"KORVI_ANTHROPIC_ORIGIN=" + server.origin()}, /*withoutBus=*/true);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_THAT(result.err, HasSubstr("invalid x-api-key [hidden]"));
  EXPECT_EQ(result.err.find("sk-quoted-5e1d"), std::string::npos) << result.err;
}

TEST_F(CliTest, ConvertTakesTheKeyFromTheSecretService) {
  platform::PrivateKeyring keyring;
  ASSERT_EQ(keyring
                .secretTool({"store", "--label=k", "service", "com.korvi.app", "username",
                             "anthropicKey", "target", "default"},
                            "sk-from-keyring")
                .status,
            0);
  model::ProviderServer server;
  server.enqueue(model::claudeTextReply(R"([{"title":"Harbour","raw_content":"Ships."}])", 1, 1));
  Result result = korvi({"convert", "--mode", "semantic", "-"}, "Ships in the harbour today.",
                        {"KORVI_ANTHROPIC_ORIGIN=" + server.origin(),
                         "DBUS_SESSION_BUS_ADDRESS=" + keyring.address()});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-from-keyring");
}

TEST_F(CliTest, ConvertWithoutAKeyFallsBackAndSaysWhy) {
  model::ProviderServer server;
  writeSettings({{"parserMode", "semantic"}});
  Result result = korvi({"convert", "-"}, "Some text about ships and harbours.",
                        {"KORVI_ANTHROPIC_ORIGIN=" + server.origin()}, /*withoutBus=*/true);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto file = base::OrderedJson::parse(result.out);
  ASSERT_EQ(file["atoms"].size(), 1u);
  EXPECT_EQ(file["atoms"][0]["title"], "Some text about ships and harbours.");
  EXPECT_EQ(file["session"]["title"], "Extracted page");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_THAT(result.err, HasSubstr("No Anthropic API key configured. Add it in Settings."));
}

TEST_F(CliTest, ConvertFlagsOverrideTheSettingsForThisRunOnly) {
  const base::Json record = {{"parserMode", "manual"}, {"noiseDefault", false}};
  writeSettings(record);
  // Noise is filtered (the settings do not include it by default) unless asked for.
  const std::string answer = "Sure!\n\n## A\nx";
  Result filtered = korvi({"convert", "--mode", "ai", "-"}, answer);
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  EXPECT_EQ(base::OrderedJson::parse(filtered.out)["atoms"][0]["raw_content"], "## A\nx");
  Result kept = korvi({"convert", "--mode=ai", "--include-noise", "-"}, answer);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(base::OrderedJson::parse(kept.out)["atoms"][0]["raw_content"], answer);
  // Without --mode the stored mode applies, and the stored record is unchanged.
  Result manual = korvi({"convert", "-"}, answer);
  EXPECT_EQ(base::OrderedJson::parse(manual.out)["atoms"].size(), 1u);
  EXPECT_EQ(storedPreference("korvi_settings"), record);
}

}  // namespace
}  // namespace cli
