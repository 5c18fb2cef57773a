// The scripting subcommands, run as the real `korvi` program in a process of its own with a
// private XDG_CONFIG_HOME, as a user's script would run them.
#include "host/cli_commands.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

// POSIX provides this variable but leaves its declaration to the program.
extern char** environ;

namespace host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Result {
  // Stays -1 when the program could not be started, a value that no real exit status takes.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so a missing output file looks like no
// output.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, so the text is on file before a
  // child process reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a fresh temporary directory that also holds the program's configuration. Calls
// to korvi() within one test therefore share stored sessions and the token, while separate tests
// do not see each other's.
class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvi-cli-XXXXXX";
    dir = mkdtemp(pattern);
    fs::create_directories(dir / "config");
  }
  ~CliTest() override { fs::remove_all(dir); }

  // Runs korvi with `args`, `input` on its standard input, and this process's environment
  // with XDG_CONFIG_HOME pointing at the test's own directory plus `extraEnv`; `withoutBus`
  // takes away the session bus, so the secret service cannot be reached.
  Result korvi(std::vector<std::string> args, const std::string& input = "",
               std::vector<std::string> extraEnv = {}, bool withoutBus = false) {
    // The program is looked up beside the running test executable, so both have to be built into
    // the same directory.
    const fs::path binary = fs::canonical("/proc/self/exe").parent_path() / "korvi";
    args.insert(args.begin(), binary.string());
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir / "config").string()};
    for (char** entry = environ; *entry; ++entry) {
      std::string_view item = *entry;
      // The inherited entry is dropped so that the child does not receive the variable twice with
      // different values.
      if (item.starts_with("XDG_CONFIG_HOME=")) continue;
      if (withoutBus && item.starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      env.emplace_back(item);
    }
    // An address that leads nowhere is set because merely removing the variable could let a client
    // fall back to a default bus.
    if (withoutBus) env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    for (auto& entry : extraEnv) env.push_back(std::move(entry));

    // Files take the place of pipes, so the child can write any amount to both streams without
    // blocking while this process sits in waitpid.
    const fs::path in = dir / "stdin", out = dir / "stdout", err = dir / "stderr";
    writeFile(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Truncating matters because a test calls korvi() repeatedly with the same file names; a
    // shorter output would otherwise keep the tail of the previous one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers lead into the strings of args and env, which must not change from here until
    // the spawn. Both arrays need the closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    // posix_spawn returns an error number, so 0 is the success case.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // Death by a signal is mapped as shells do it: signal 11 gives 128 + 11 = 139, which cannot
      // be mistaken for the statuses 0, 1 and 2 that the tests expect.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
  }

  // The ids listed by `korvi sessions`, in order.
  std::vector<std::string> sessionIds() {
    // A failed listing is recorded with EXPECT, so the test goes on and then compares whatever ids
    // were read.
    Result listed = korvi({"sessions"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> ids;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
      ids.push_back(line.substr(0, line.find('\t')));
    return ids;
  }

  fs::path dir;
};

// Holds the details an import has to change: ids that must be replaced, a pinned session, a note
// on link l1, and link l2 whose target is not among the atoms. The color and the coordinates are
// there to be carried through.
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
  // Checks the last two fields together: the star of a pinned session, then the title and the end
  // of the line.
  EXPECT_THAT(listed.out, HasSubstr("\t\u2605\tKorvi \u2014 how it works\n"));
}

TEST_F(CliTest, ImportThenExportRoundTripsUnderNewIds) {
  writeFile(dir / "in.korvi.json", kSessionFile);
  Result first = korvi({"import", (dir / "in.korvi.json").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  // Import prints the id and a line break, so the id is what stands before it.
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
  // The file had "r" here, so equality with the root's new id shows that references are rewritten
  // along with the ids themselves.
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

// Runs bad calls against one configuration directory and checks status, message and empty standard
// output for each, then looks for traces left behind. Status 1 stands for failed work and 2 for a
// usage mistake.
TEST_F(CliTest, FailuresExplainThemselvesAndWriteNothing) {
  writeFile(dir / "bad.json", R"({"version":2,"session":{},"atoms":[]})");
  writeFile(dir / "atoms.json",
            R"({"version":1,"session":{"id":"s","title":"T"},"atoms":[{"id":1}]})");
  struct Case {
    std::vector<std::string> args;
    int status;
    // Compared as a prefix, so a case can leave out the temporary path or the system's reason that
    // follows.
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
  };
  for (const Case& c : cases) {
    Result result = korvi(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0] << " " << result.err;
    EXPECT_THAT(result.err, StartsWith(c.message));
    EXPECT_EQ(result.out, "");
  }
  // The id is looked up before the output is opened, so a failed export must not create its
  // target.
  EXPECT_FALSE(fs::exists(dir / "x.json"));
  // The demo alone remains, which shows that the rejected imports stored nothing.
  EXPECT_THAT(sessionIds(), ::testing::ElementsAre("demo"));
}

TEST_F(CliTest, ExportToAnUnwritablePlaceLeavesNoFile) {
  // Neither parent directory exists, so opening the temporary file already fails. The last check
  // makes sure that no directories were created on the way.
  Result result = korvi({"export", "demo", "-o", (dir / "no/such/dir/out.json").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("korvi export: cannot write "));
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(CliTest, TokenPrintsTheStoredTokenMakingItOnFirstUse) {
  Result first = korvi({"token"});
  ASSERT_EQ(first.status, 0) << first.err;
  // MatchesRegex has to match the whole output, so this also rules out anything besides the token
  // and its line break.
  EXPECT_THAT(first.out, ::testing::MatchesRegex("[a-z0-9]{16}_[a-z0-9]{16}\n"));
  // The file is compared with the output including the line break, so both must end the same way.
  EXPECT_EQ(readFile(dir / "config/com.korvi.app/extract-token"), first.out);
  EXPECT_EQ(korvi({"token"}).out, first.out);

  Result extra = korvi({"token", "again"});
  EXPECT_EQ(extra.status, 2);
  // Compares all of standard error, so unlike the subcommands that use runGuarded, this one prints
  // no line pointing to --help.
  EXPECT_EQ(extra.err, "korvi token: unexpected argument 'again'\n");
}

TEST_F(CliTest, HelpForEachSubcommand) {
  for (const char* name : {"sessions", "export", "import", "token"}) {
    Result help = korvi({name, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith(std::string("Usage: korvi ") + name)) << name;
  }
  Result help = korvi({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* name : {"sessions", "export", "import", "token"}) {
    // The name must directly follow "korvi " in the general help, which ties this check to the row
    // format in printHelp.
    EXPECT_THAT(help.out, HasSubstr(std::string("korvi ") + name)) << name;
  }
  // Exact output, so this expectation has to change together with base::kVersion.
  EXPECT_EQ(korvi({"--version"}).out, "1.0.1\n");
}

}  // namespace
}  // namespace host
