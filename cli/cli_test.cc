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
  const std::vector<std::vector<std::string>> runs = {
      {"--version"},
      {"--help"},
      {"convert", "--mode", "syntactic", "-"},
      {"sessions"},
  };
  for (const auto& args : runs) {
    std::vector<std::string> argv = {korviBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult run = runProgram(argv, "<h1>One line</h1>\n", env, scratch.path());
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
