// The command line as a program: what it loads, and how it hands over to the window.
#include "cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/app_info.h"
#include "base/temp_dir.h"
#include "cli/cli_testing.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The shared objects the dynamic loader opened for one run, as LD_DEBUG=files reports them.
std::set<std::string> loadedObjects(const std::string& loaderLog) {
  static const std::regex kOpened(R"(file=(\S+) \[0\];  generating link map)");
  std::set<std::string> objects;
  for (std::sregex_iterator it(loaderLog.begin(), loaderLog.end(), kOpened), end; it != end; ++it) {
    objects.insert(fs::path((*it)[1].str()).filename().string());
  }
  return objects;
}

// The window's libraries, which no subcommand may load, directly or through another library;
// and libcurl, which is loaded only when a request is sent (none of the runs below sends one).
bool isForbidden(const std::string& object) {
  for (const char* prefix : {"libgtk", "libgdk-3", "libwebkit", "libjavascriptcore", "libsoup",
                             "libatk", "libX11", "libwayland", "libcurl"}) {
    if (object.starts_with(prefix)) return true;
  }
  return false;
}

TEST(CommandLineTest, SubcommandsLoadNeitherTheWindowNorLibcurl) {
  base::TempDir scratch("korvi-cli-loader");
  const auto env =
      environmentWith({"LD_DEBUG=files", "XDG_CONFIG_HOME=" + scratch.path().string()});
  const std::string session = R"({"version":1,"session":{"id":"s","title":"T"},"atoms":[]})";
  // The import makes the database, so the reading commands read one.
  const std::vector<std::vector<std::string>> runs = {
      {"--version"},
      {"--help"},
      {"convert", "-"},
      {"import", "-"},
      {"sessions", "--json"},
      {"search", "line"},
      {"export", "demo", "--format", "canvas"},
  };
  for (const auto& args : runs) {
    std::vector<std::string> argv = {korviBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult run = runProgram(argv, args[0] == "import" ? session : "<h1>One line</h1>\n", env,
                                   scratch.path());
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.err;
    const auto objects = loadedObjects(run.err);
    // The log is read right: the C library is always among them.
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const std::string& o) {
      return o.starts_with("libc.so");
    })) << args[0];
    for (const auto& object : objects)
      EXPECT_FALSE(isForbidden(object)) << args[0] << " loaded " << object;
  }
}

// What every command shares because one parser reads them all: help in three spellings,
// the same errors, "--" ending the options.
TEST(CommandLineTest, HelpAndErrorsAreAlikeForEveryCommand) {
  base::TempDir scratch("korvi-cli-parser");
  const auto env = environmentWith({"XDG_CONFIG_HOME=" + scratch.path().string()});
  auto korvi = [&](std::vector<std::string> args) {
    args.insert(args.begin(), korviBinary().string());
    return runProgram(args, "", env, scratch.path());
  };
  const ProcessResult help = korvi({"--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_THAT(help.out, ::testing::StartsWith("Usage: korvi [OPTIONS] [COMMAND]\n"));
  EXPECT_EQ(korvi({"-h"}).out, help.out);
  EXPECT_EQ(korvi({"help"}).out, help.out);
  EXPECT_THAT(help.out, ::testing::Not(::testing::HasSubstr("automation")));

  for (const std::string command :
       {"convert", "sessions", "export", "import", "search", "key", "token", "help"}) {
    EXPECT_THAT(help.out, ::testing::HasSubstr("\n  " + command + " ")) << command;
    const ProcessResult own = korvi({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_THAT(own.out, ::testing::StartsWith("Usage: korvi " + command)) << command;
    EXPECT_EQ(korvi({command, "-h"}).out, own.out) << command;
    EXPECT_EQ(korvi({"help", command}).out, own.out) << command;
    const ProcessResult wrong = korvi({command, "--frobnicate"});
    EXPECT_EQ(wrong.status, 2) << command;
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "korvi " + command + ": unknown option '--frobnicate'\nTry 'korvi " +
                             command + " --help'.\n");
  }
  EXPECT_THAT(korvi({"help", "key", "set"}).out, ::testing::StartsWith("Usage: korvi key set"));
  for (const char* format : {"korvi", "canvas", "markdown"}) {
    EXPECT_THAT(korvi({"export", "--help"}).out, ::testing::HasSubstr(format));
  }
  EXPECT_THAT(korvi({"convert", "--help"}).out,
              ::testing::HasSubstr("Without --mode an HTML page is read by its headings\n"
                                   "(syntactic) and anything else as a model's answer (ai)"));
  const ProcessResult version = korvi({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvi " + std::string(base::kVersion) + "\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"exprot", "demo"}, "korvi: unknown command 'exprot'\nTry 'korvi --help'.\n"},
      {{"--frobnicate"}, "korvi: unknown option '--frobnicate'\nTry 'korvi --help'.\n"},
      {{"help", "nope"}, "korvi help: unknown command 'nope'\nTry 'korvi --help'.\n"},
      {{"sessions", "extra"},
       "korvi sessions: unexpected argument 'extra'\nTry 'korvi sessions --help'.\n"},
      {{"convert"}, "korvi convert: INPUT is required\nTry 'korvi convert --help'.\n"},
      {{"convert", "a", "b"},
       "korvi convert: unexpected argument 'b'\nTry 'korvi convert --help'.\n"},
      {{"convert", "--mode", "fancy", "-"},
       "korvi convert: --mode: fancy not in {ai,syntactic,semantic,manual,settings}\n"
       "Try 'korvi convert --help'.\n"},
      {{"export", "demo", "--format", "pdf"},
       "korvi export: --format: pdf not in {korvi,canvas,markdown}\nTry 'korvi export --help'.\n"},
      {{"import", "--format", "markdown", "x.md"},
       "korvi import: --format: markdown not in {korvi,canvas}\nTry 'korvi import --help'.\n"},
      {{"export", "demo", "-o"}, "korvi export: --output: 1 required FILE missing\n"},
      {{"search", "--limit", "0", "x"}, "korvi search: --limit: Value 0 not in range"},
      {{"key"}, "korvi key: A subcommand is required\nTry 'korvi key --help'.\n"},
      {{"token", "again"}, "korvi token: unexpected argument 'again'\nTry 'korvi token --help'.\n"},
      {{"--automation", "sessions"}, "korvi: --automation opens the window and takes no command\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = korvi(c.args);
    EXPECT_EQ(result.status, 2) << c.args[0];
    EXPECT_EQ(result.out, "") << c.args[0];
    EXPECT_THAT(result.err, ::testing::StartsWith(c.err)) << c.args[0];
  }

  // After "--" a word with a dash is an argument: here a query, not the JSON switch.
  const ProcessResult dashed = korvi({"search", "--json", "--", "--help"});
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(dashed.out, "[]\n");
  EXPECT_EQ(korvi({"search", "--", "--json"}).out, "");
}

class WindowHandOverTest : public ::testing::Test {
 protected:
  WindowHandOverTest() {
    fs::create_directories(bin);
    fs::copy_file(korviBinary(), bin / "korvi");
  }

  // A stand-in window program that prints its arguments and its parent's process id.
  void installWindow(const fs::path& path, const std::string& name) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $PPID $*\"\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  ProcessResult korvi(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(bin / "korvi").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, "", environmentWith({}), scratch.path());
  }

  base::TempDir scratch{"korvi-cli-window"};
  const fs::path bin = scratch.path() / "bin";
};

TEST_F(WindowHandOverTest, AMissingWindowProgramIsAClearError) {
  ProcessResult run = korvi({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "korvi: cannot open the window: korvi-window is missing (looked for " +
                         (bin / "korvi-window").string() + " or " +
                         (scratch.path() / "libexec/korvi/korvi-window").string() + ")\n");
}

TEST_F(WindowHandOverTest, TheWindowReplacesThisProcessWithTheSameArguments) {
  installWindow(scratch.path() / "libexec/korvi/korvi-window", "installed");
  const std::string parent = std::to_string(getpid());
  // Exec, not a child: the window's parent is our test, so its process id is korvi's.
  EXPECT_EQ(korvi({"--automation"}).out, "installed " + parent + " --automation\n");
  EXPECT_EQ(korvi({}).out, "installed " + parent + " \n");

  // The build tree's layout comes first.
  installWindow(bin / "korvi-window", "beside");
  EXPECT_EQ(korvi({"--automation"}).out, "beside " + parent + " --automation\n");

  // Anything else is refused before the window starts.
  ProcessResult refused = korvi({"--automation", "--frobnicate"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, ::testing::StartsWith("korvi: unknown option '--frobnicate'"));
}

}  // namespace
}  // namespace cli
