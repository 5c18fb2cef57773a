/*
 * Runs the dialog against a local HTTPS server that serves an update manifest and a package, with
 * real signatures and a file standing in for the installed program. Each fixture test first routes
 * the manifest, then runs the start-up check, and then calls the dialog's commands through the
 * bridge as the page would. Results are read from the recorded trace of dialog states, the log
 * lines, the published stores, the requests the server saw and the bytes of the program file. The
 * rounding of the bar is tested separately, without a server.
 */
#include "ui/update_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "platform/https_server_testing.h"
#include "ui/workspace_testing.h"
#include "update_helper/update_testing.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using update_helper::MinisignKeys;
using update_helper::readFile;
using update_helper::writeFile;

constexpr const char* kCheckPath = "/api/korvi/update-check";
constexpr const char* kPackagePath = "/Korvi-1.0.2-x86_64.AppImage";
constexpr const char* kOldProgram = "the old program";

platform::HttpsRoute json(const base::OrderedJson& body) {
  return {200, {{"Content-Type", "application/json"}}, body.dump(), false, {}, {}};
}

// The same size gives the same bytes, so a test can build the expected content again. Only bits 3
// to 10 of the product reach a byte, so the pattern repeats every 2048 bytes: byte 0 is 0, byte 1
// is 7919 >> 3 = 989, cut to 221.
std::string packageBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

// Halves are the cases to watch: 7 of 200 is 3.5%, computed as (1400 + 200) / 400 = 4. The bar can
// also show 100 before the last byte: 999 of 1000 gives 200800 / 2000 = 100. In the last case,
// received × 200 no longer fits 64 bits.
TEST(UpdateProgressTest, WholePerCentRoundedToTheNearest) {
  struct Case {
    std::uint64_t received, total;
    std::int64_t progress;
  } cases[] = {
      {0, 0, 0},
      {500, 0, 0},  // no length: the bar stays empty
      {0, 1000, 0},
      {4, 1000, 0},
      {5, 1000, 1},  // half a per cent rounds up
      {1, 8, 13},
      {1, 3, 33},
      {2, 3, 67},
      {7, 200, 4},
      {999, 1000, 100},
      {994, 1000, 99},
      {1000, 1000, 100},
      {1200, 1000, 100},
      {(1ULL << 62) + 1, 1ULL << 63, 50},  // no overflow for any 64-bit length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateProgress(c.received, c.total), c.progress) << c.received << " of " << c.total;
  }
}

// Returns the path it created, so that a member initializer can make the directory and pass it on
// in one expression.
fs::path madeDirectory(fs::path path) {
  fs::create_directories(path);
  return path;
}

// The update service's parts for a test, made before the workspace that takes them: an
// HTTPS server with its own authority, a minisign key pair, and an AppImage to replace.
struct UpdateParts {
  // The member initializers have run by now, so appImage already has its path. The old content
  // lets a test tell whether the file was replaced.
  UpdateParts() {
    fs::create_directories(appImage.parent_path());
    writeFile(appImage, kOldProgram);
    ::chmod(appImage.c_str(), 0755);
  }

  // Reads the server, the keys and the paths, so it may only be called once UpdateParts is fully
  // constructed. Nothing in this fixture creates the helper or pkexec paths. The current version,
  // 1.0.1, is what the offered versions are measured against.
  platform::UpdateSettings settings() const {
    return {.endpoint = server.url(kCheckPath),
            .publicKey = keys.publicKeyBase64(),
            .caFile = server.caFile().string(),
            .currentVersion = "1.0.1",
            .appImage = appImage,
            .helper = scratch.path() / "no-helper",
            .pkexec = scratch.path() / "no-pkexec",
            .downloadDir = scratch.path() / "downloads"};
  }

  // Must stay the first member: the keys and appImage below are initialised from its path, and
  // members are destroyed in reverse order, so the directory goes last.
  base::TempDir scratch;
  platform::HttpsServer server;
  MinisignKeys keys{scratch.path()};
  MinisignKeys otherKeys{madeDirectory(scratch.path() / "other")};
  fs::path appImage = scratch.path() / "apps" / "Korvi-x86_64.AppImage";
};

// The order of the bases matters: UpdateParts is constructed first, so settings() can already be
// called for WorkspaceFixture's constructor.
class UpdateDialogTest : protected UpdateParts, public WorkspaceFixture {
 protected:
  UpdateDialogTest() : WorkspaceFixture(settings()) {
    dialog.publish(publisher);
    dialog.registerCommands(bridge);
    // Stores a copy of the state at each notification, so later changes don't alter the earlier
    // entries.
    trace_ = dialog.subscribe([this] { trace.push_back(dialog.state()); });
  }

  // The manifest offers 1.0.2 with a package of `bytes` signed by `signer`, served as
  // `package` says (chunked, cut short, ...).
  void offer(const std::string& bytes, const MinisignKeys& signer,
             platform::HttpsRoute package = {}) {
    // The signature is made over `bytes` and put in the manifest. A later servePackage() changes
    // only what is downloaded, which is how a test serves a package that doesn't match its
    // signature.
    fs::path file = scratch.path() / "signed";
    writeFile(file, bytes);
    std::string signature = signer.sign(file);
    servePackage(bytes, std::move(package));
    server.route(kCheckPath, json({{"version", "1.0.2"},
                                   {"notes", "Faster imports."},
                                   {"url", server.url(kPackagePath)},
                                   {"signature", signature}}));
  }
  // Replaces the body of `package` but keeps its other fields, so a case can set a status or a cut
  // without supplying content.
  void servePackage(const std::string& bytes, platform::HttpsRoute package = {}) {
    package.body = bytes;
    server.route(kPackagePath, std::move(package));
  }
  std::size_t packageRequests() const {
    auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.target == kPackagePath; });
  }

  // Start-up with its update check.
  void startAndCheck() {
    start();
    settle();
  }

  UpdateDialog dialog{app, updater};
  // Every state the dialog notified, in order.
  std::vector<UpdateDialogState> trace;

 private:
  // Declared last so that it is destroyed first, before the trace its callback writes to and the
  // dialog it watches.
  base::Subscription trace_;
};

void expectState(const UpdateDialogState& state, bool installing, const std::string& status,
                 std::int64_t progress, bool failed) {
  EXPECT_EQ(state.installing, installing);
  EXPECT_EQ(state.statusText, status);
  EXPECT_EQ(state.progress, progress);
  EXPECT_EQ(state.failed, failed);
}

TEST_F(UpdateDialogTest, InstallShowsTheDownloadAndEndsRestartingOverTheAppImage) {
  // 3 MiB, so one per cent is about 31 kB and a single piece is unlikely to fill the bar.
  const std::string bytes = packageBytes(3 << 20);
  offer(bytes, keys);
  startAndCheck();
  ASSERT_TRUE(app.availableUpdate().has_value()) << "the start-up check offers 1.0.2";
  expectState(dialog.state(), false, "Downloading…", 0, false);

  // Nothing dismisses the dialog while it installs.
  base::Subscription dismissing = dialog.subscribe([this] {
    // Tries to dismiss at each notification of the running installation. dismiss() returns before
    // notifying while installing is set, so this does not recurse.
    if (dialog.state().installing) dialog.dismiss();
  });
  call("updateDialog|install");
  dismissing.reset();

  // At least the reset state, one step of the bar and the final state.
  ASSERT_GE(trace.size(), 3u);
  expectState(trace.front(), true, "Downloading…", 0, false);
  std::int64_t last = 0;
  bool between = false;
  // Leaves out the last entry, the only one that may say "Restarting…". An entry before it may
  // already be at 100 while still "Downloading…".
  for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
    EXPECT_EQ(trace[i].statusText, "Downloading…");
    EXPECT_TRUE(trace[i].installing);
    EXPECT_GE(trace[i].progress, last) << "the bar only grows";
    last = trace[i].progress;
    between = between || (last > 0 && last < 100);
  }
  EXPECT_TRUE(between) << "a 3 MiB package arrives in pieces";
  expectState(trace.back(), true, "Restarting…", 100, false);
  EXPECT_EQ(readFile(appImage), bytes);
  EXPECT_TRUE(app.availableUpdate().has_value());

  // The final state: a click on the main button or a dismissal changes nothing.
  trace.clear();
  // installing is still true, and install() tests it before anything else, so this returns quietly
  // and starts no second download.
  call("updateDialog|install");
  call("updateDialog|dismiss");
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(packageRequests(), 1u);
  attach();
  auto published = latest(patches(), "updateDialog");
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, (base::Json{{"installing", true},
                                    {"statusText", "Restarting…"},
                                    {"progress", 100},
                                    {"failed", false}}));
}

// A chunked response carries no length, so the total stays 0 and the computed progress stays 0.
// receive() then returns before notifying for each piece, which is why two states are enough: the
// reset one and the final one.
TEST_F(UpdateDialogTest, AnUnknownLengthKeepsTheBarEmptyUntilFinished) {
  const std::string bytes = packageBytes(1 << 20);
  offer(bytes, keys, {.chunked = true});
  startAndCheck();
  call("updateDialog|install");

  ASSERT_GE(trace.size(), 2u);
  for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
    expectState(trace[i], true, "Downloading…", 0, false);
  }
  expectState(trace.back(), true, "Restarting…", 100, false);
  EXPECT_EQ(readFile(appImage), bytes);
}

TEST_F(UpdateDialogTest, AFailedAttemptOffersTheButtonsAgainAndMayBeRepeated) {
  const std::string bytes = packageBytes(200000);
  std::string edited = bytes;
  // Flips one bit and keeps the length, so the download itself completes and the package fails
  // only against its signature.
  edited[1000] ^= 1;
  offer(bytes, keys);
  // Must follow offer(), which routes the unedited bytes; the manifest keeps the signature made
  // for those.
  servePackage(edited);
  startAndCheck();

  call("updateDialog|install");
  // The bar stays at 100 because the whole package had arrived before the attempt failed, and a
  // failure does not reset the progress.
  expectState(dialog.state(), false, "Install failed. Try again.", 100, true);
  EXPECT_THAT(logged.back(), HasSubstr("[korvi:update] downloadAndInstall "));
  EXPECT_EQ(readFile(appImage), kOldProgram);

  // The next attempt starts from the beginning, and succeeds with the package as signed.
  servePackage(bytes);
  // Cleared so that front() is the first state of the second attempt, which must show no trace of
  // the failure.
  trace.clear();
  call("updateDialog|install");
  ASSERT_FALSE(trace.empty());
  expectState(trace.front(), true, "Downloading…", 0, false);
  expectState(dialog.state(), true, "Restarting…", 100, false);
  EXPECT_EQ(readFile(appImage), bytes);
  // One request for each attempt: the repeat downloads the package again.
  EXPECT_EQ(packageRequests(), 2u);
}

// A package that cannot be installed, by what goes wrong.
struct FailureCase {
  const char* name;
  bool anotherKey;  // signed by a key other than the build's
  // Its body is overwritten by servePackage(); only the other fields, such as status or cutAfter,
  // take effect.
  platform::HttpsRoute package;
  // An empty string matches any line, so such a case checks only the log prefix.
  const char* error;  // a part of the log line
};

// Named in test lists by their names alone (CTest reads those lists).
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class InstallFailureTest : public UpdateDialogTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Each case must end alike: buttons offered again, the error in the log, and the old program in
// place.
TEST_P(InstallFailureTest, EndsInTheFailedStateWithTheAppImageUnchanged) {
  const FailureCase& c = GetParam();
  offer(packageBytes(100000), c.anotherKey ? otherKeys : keys, c.package);
  startAndCheck();
  call("updateDialog|install");

  EXPECT_FALSE(dialog.state().installing);
  EXPECT_TRUE(dialog.state().failed);
  EXPECT_EQ(dialog.state().statusText, "Install failed. Try again.");
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back(), HasSubstr("[korvi:update] downloadAndInstall "));
  EXPECT_THAT(logged.back(), HasSubstr(c.error));
  EXPECT_EQ(readFile(appImage), kOldProgram);
  // Compares the whole listing, so a partial or temporary file left beside the AppImage fails the
  // test too.
  EXPECT_EQ(update_helper::filesIn(appImage.parent_path()),
            std::vector<std::string>{appImage.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallFailureTest,
    ::testing::Values(
        FailureCase{"signed_by_another_key",
                    true,
                    {},
                    "The signature was created with a different key than the one provided"},
        FailureCase{
            "not_found", false, {.status = 404}, "Download request failed with status: 404"},
        FailureCase{"cut_short", false, {.cutAfter = 5000}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Dismissing must clear the offer in the "app" store without requesting the package.
TEST_F(UpdateDialogTest, DismissingDropsTheUpdateUntilTheNextStart) {
  offer(packageBytes(1000), keys);
  startAndCheck();
  attach();
  patches();
  call("updateDialog|dismiss");
  EXPECT_FALSE(app.availableUpdate().has_value());
  auto published = latest(patches(), "app");
  ASSERT_TRUE(published.has_value());
  EXPECT_TRUE((*published)["availableUpdate"].is_null());
  EXPECT_EQ(packageRequests(), 0u);
  try {
    // No attempt is running, so install() gets past its first test and throws because the offer is
    // gone. The error comes out of call(), so the page's request fails instead of being ignored.
    call("updateDialog|install");
    ADD_FAILURE() << "installed with no update offered";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "no update is offered");
  }
}

// The start-up check, by what the endpoint answers.
struct CheckCase {
  const char* name;
  int status;
  base::OrderedJson manifest;
  const char* offered;  // the version the dialog offers, "" for none
  const char* logged;   // a part of the log line, "" for none
};

void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

class StartUpCheckTest : public UpdateDialogTest,
                         public ::testing::WithParamInterface<CheckCase> {};

// Checks the request, the published offer and the log for one answer of the endpoint. The
// workspace must count as started whatever the answer, even when the check failed.
TEST_P(StartUpCheckTest, OffersOnlyANewerRelease) {
  const CheckCase& c = GetParam();
  server.route(kCheckPath, {c.status,
                            {{"Content-Type", "application/json"}},
                            c.status == 204 ? "" : c.manifest.dump(),
                            false,
                            {},
                            {}});
  startAndCheck();
  EXPECT_TRUE(app.state().started);

  auto requests = server.requests();
  // The check alone makes one request; the package is not fetched before the user asks for it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-app-version"), "1.0.1");
  attach();
  auto published = latest(patches(), "app");
  ASSERT_TRUE(published.has_value());
  // The manifest's "notes" are published as "body", and as null when the manifest has none.
  const base::Json& offer = (*published)["availableUpdate"];
  if (*c.offered) {
    EXPECT_EQ(offer["version"], c.offered);
    EXPECT_EQ(offer["currentVersion"], "1.0.1");
    EXPECT_EQ(offer["body"],
              c.manifest.contains("notes") ? base::Json(c.manifest["notes"]) : base::Json(nullptr));
  } else {
    EXPECT_TRUE(offer.is_null());
  }
  std::vector<std::string> updateLines;
  // Start-up may log other things, so only the update's own lines are counted.
  for (const auto& line : logged) {
    if (line.find("[korvi:update]") != std::string::npos) updateLines.push_back(line);
  }
  if (*c.logged) {
    ASSERT_EQ(updateLines.size(), 1u);
    EXPECT_THAT(updateLines[0], HasSubstr(c.logged));
  } else {
    // front() is evaluated only when the expectation fails, and then the list is not empty.
    EXPECT_TRUE(updateLines.empty()) << updateLines.front();
  }
}

// Builds a manifest for the check alone. The tests that use it never install, so its url is not
// requested and its signature is not put to use.
base::OrderedJson release(const char* version, bool notes = true) {
  base::OrderedJson out = {{"version", version}, {"pub_date", "2025-06-01T12:00:00Z"}};
  if (notes) out["notes"] = "Faster imports.";
  out["url"] = "https://127.0.0.1:9/k.AppImage";
  out["signature"] = "c2ln";
  return out;
}

// An equal or older version counts as no update and logs nothing. The failed check carries a newer
// version in its body, which shows that a status of 500 rules the answer out whatever it contains.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartUpCheckTest,
    ::testing::Values(CheckCase{"a newer release", 200, release("1.0.2"), "1.0.2", ""},
                      CheckCase{"no notes", 200, release("1.1.0", false), "1.1.0", ""},
                      CheckCase{"no update", 204, {}, "", ""},
                      CheckCase{"the running version", 200, release("1.0.1"), "", ""},
                      CheckCase{"an older version", 200, release("1.0.0"), "", ""},
                      CheckCase{
                          "a failed check", 500, release("1.0.2"), "",
                          "[korvi:update] checkForUpdate Could not fetch a valid release JSON"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may not contain spaces, so "no update" becomes "no_update".
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace
}  // namespace ui
