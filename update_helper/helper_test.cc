// The root helper, run as a program of its own as root: its test build carries the test
// key made when the build was configured and installs into a scratch root of each test's
// own (dpkg's --instdir and --admindir), so the machine itself is never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "update_helper/minisign.h"
#include "update_helper/process.h"
#include "update_helper/update_testing.h"

namespace update_helper {
namespace {

namespace fs = std::filesystem;

// Each test gets its own work directory for packages and, inside it, its own dpkg root. The helper
// runs as a separate process, so tests judge it by exit status, output and the files it leaves.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, so the bodies can count on being root,
    // for instance to call chown.
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the root helper is tested as root (as CI runs); this run has uid "
                   << ::geteuid();
    }
  }

  ProcessResult runHelper(const std::vector<std::string>& args) {
    // "--root" and its directory must come first: the test build removes these two before it
    // counts and reads the remaining arguments.
    std::vector<std::string> argv{KORVI_UPDATE_HELPER_TEST_BINARY, "--root", root_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only PATH is passed. Without PKEXEC_UID the helper takes its real user, here root, as the
    // caller, which matches the owner of the packages the tests make.
    return runProcess(argv, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }

  ProcessResult install(const fs::path& package, const std::string& signature) {
    return runHelper({"install", package.string(), signature});
  }

  fs::path makePackage(const std::string& name, const std::string& version = "1.0.2") {
    return makeDebPackage(work_.path(), name, version);
  }

  // Nothing installed, the package database untouched, no staged copy left.
  void expectNothingChanged() {
    // A fresh root holds just "var" with dpkg's records, so any other name came from a package.
    // The empty status file below shows that dpkg has registered nothing either.
    EXPECT_EQ(filesIn(root_.path()), (std::vector<std::string>{"var"})) << "files were installed";
    EXPECT_EQ(readFile(root_.path() / "var/lib/dpkg/status"), "");
    EXPECT_FALSE(fs::exists(root_.path() / "var/cache/korvi-update")) << "a staged copy was left";
  }

  // The public half must be the key compiled into the test helper, or even correctly signed
  // packages would be refused.
  MinisignKeys keys_{KORVI_UPDATE_HELPER_TEST_PUBLIC_KEY, KORVI_UPDATE_HELPER_TEST_SECRET_KEY};
  base::TempDir work_;
  // Built from work_, so it must stay declared after it.
  DpkgRoot root_{work_.path() / "root"};
};

// Both installs go into the same root, so the second is an upgrade from 1.0.2 to 1.0.3. It is
// signed in the legacy form, which sends the helper through verifyLegacy().
TEST_F(HelperTest, InstallsASignedPackageAndLeavesNoCopyBehind) {
  fs::path package = makePackage("korvi");
  ProcessResult result = install(package, keys_.sign(package));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(readFile(root_.path() / "usr/share/korvi/marker"), "korvi 1.0.2\n");
  EXPECT_EQ(root_.status("korvi"), "install ok installed 1.0.2");
  EXPECT_FALSE(fs::exists(root_.path() / "var/cache/korvi-update"));
  EXPECT_TRUE(fs::exists(package)) << "the user's file is the user's to remove";

  // A later version replaces it.
  fs::path next = makePackage("korvi", "1.0.3");
  result = install(next, keys_.sign(next, /*legacy=*/true));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(root_.status("korvi"), "install ok installed 1.0.3");
}

TEST_F(HelperTest, RefusesPackagesItCannotTrust) {
  fs::path good = makePackage("korvi");
  std::string signature = keys_.sign(good);

  fs::path edited = work_.path() / "edited.deb";
  std::string bytes = readFile(good);
  // Flipping one bit keeps the file's length, so only the content differs from what was signed.
  bytes[bytes.size() - 10] ^= 1;
  writeFile(edited, bytes);

  fs::path link = work_.path() / "link.deb";
  fs::create_symlink(good, link);
  // Here the file itself is real and a parent directory is the link, so checking only the last
  // part of the path would miss it.
  fs::create_directories(work_.path() / "real");
  fs::copy_file(good, work_.path() / "real/korvi.deb");
  fs::create_directory_symlink(work_.path() / "real", work_.path() / "linked-dir");

  // Signed with the right key further down, so the refusal has to come from the package name and
  // not from the signature.
  fs::path other = makePackage("korvi-other");
  fs::path foreign = work_.path() / "foreign.deb";
  fs::copy_file(good, foreign);
  // Content and signature stay good; the owner is the one thing wrong with this copy.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

  // A second key pair has its own key id, so verifyFile() stops at the id comparison and reports
  // kDifferentKey, not kSignatureFailed.
  base::TempDir otherKeyDir;
  MinisignKeys otherKey(otherKeyDir.path());

  struct Case {
    const char* name;
    fs::path file;
    std::string signature;
    std::string message;
  } cases[] = {
      {"an edited package", edited, signature, std::string(kSignatureFailed)},
      {"another key", good, otherKey.sign(good), std::string(kDifferentKey)},
      {"a symbolic link in place of the file", link, signature, "symbolic link"},
      {"a symbolic link on the path", work_.path() / "linked-dir/korvi.deb", signature,
       "symbolic link"},
      {"another package's name", other, keys_.sign(other), "not \"korvi\""},
      {"a file of another user", foreign, signature, "does not belong"},
      {"a directory", work_.path(), signature, "not a regular file"},
      {"a missing file", work_.path() / "missing.deb", signature, "No such file"},
      {"a relative path", fs::path("korvi.deb"), signature, "must be absolute"},
      {"a malformed signature", good, "bm90IGEgc2lnbmF0dXJl", std::string(kSignatureFailed)},
  };
  // The cases share one root, which is checked after each of them, so a leftover shows up at the
  // case that made it. Status 1 sets a refusal apart from the 2 of a malformed call.
  for (const auto& c : cases) {
    ProcessResult result = install(c.file, c.signature);
    EXPECT_EQ(result.exitCode, 1) << c.name << ": " << result.output;
    EXPECT_NE(result.lastLine().find("korvi-update-helper: "), std::string::npos) << c.name;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
    expectNothingChanged();
  }
}

TEST_F(HelperTest, MalformedCallsAreUsageErrors) {
  // Once "--root" is removed, main() wants exactly three arguments starting with "install". These
  // give none, one, two, three with the wrong verb, and four. The count is checked before any path
  // is opened, so /tmp/x.deb need not exist.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"install"},
                                        {"install", "/tmp/x.deb"},
                                        {"remove", "/tmp/x.deb", "sig"},
                                        {"install", "/tmp/x.deb", "sig", "extra"}}) {
    ProcessResult result = runHelper(args);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find("usage: "), std::string::npos);
  }
  expectNothingChanged();
}

}  // namespace
}  // namespace update_helper
