/*
 * Runs UpdateService against a local HTTPS server that serves both the manifest and the package,
 * with signing keys and folders in a temporary directory. A base fixture publishes version 1.0.2
 * to a service that believes it is 1.0.1; one derived fixture adds an AppImage to replace, the
 * other a root helper and a script in place of pkexec. Tests change the settings or routes first
 * and construct the service afterwards, because it takes its settings at construction. Results are
 * judged from outside: the requests received, the files left behind, the events delivered and the
 * exact error texts.
 */
#include "platform/update_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/http_client.h"
#include "platform/https_server_testing.h"
#include "platform/update_install.h"
#include "update_helper/minisign.h"
#include "update_helper/update_testing.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using base::UpdateEvent;
using update_helper::filesIn;
using update_helper::MinisignKeys;
using update_helper::readFile;
using update_helper::writeFile;

constexpr const char* kCheckPath = "/api/korvi/update-check";

HttpsRoute json(const base::OrderedJson& body, int status = 200) {
  return HttpsRoute{status, {{"Content-Type", "application/json"}}, body.dump(), false, {}, {}};
}

// The entry sits under the plain key, which is the fallback for both package kinds, so the same
// manifest serves the AppImage and the system package tests.
base::OrderedJson manifest(const std::string& version, const base::OrderedJson& entry) {
  return {{"version", version},
          {"notes", "Faster imports."},
          {"pub_date", "2025-06-01T12:00:00Z"},
          {"platforms", {{"linux-x86_64", entry}}}};
}

// Runs the task to its end and answers the exception's text, or "" when it succeeded. Comparing
// with "" therefore tells failure from success without fixing the wording.
template <typename T>
std::string failureOf(base::Task<T> task) {
  try {
    base::runUntilComplete(std::move(task));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::string packageBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // A repeatable pattern in which neighbours differ, so lost or swapped pieces would show in a
  // comparison: bytes 0, 1 and 2 are 0, 221 and 187 (7919 >> 3 is 989, less 768). It repeats every
  // 2048 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest() {
    settings_.endpoint = server_.url(kCheckPath);
    settings_.publicKey = keys_.publicKeyBase64();
    settings_.caFile = server_.caFile().string();
    settings_.currentVersion = "1.0.1";
    // These two paths name nothing that exists, so a test that does not replace them cannot start
    // a real pkexec or helper.
    settings_.helper = dir_.path() / "no-helper";
    settings_.pkexec = dir_.path() / "no-pkexec";
    settings_.downloadDir = dir_.path() / "downloads";
  }

  // Serves `bytes` at /korvi.deb with a signature by `signer`, and a manifest offering it
  // as 1.0.2. Answers the signature.
  std::string publish(const std::string& bytes, const MinisignKeys& signer,
                      HttpsRoute package = {}) {
    // The signer works on a file, so the bytes are written out once; the server answers from its
    // own copy in the route.
    fs::path file = dir_.path() / "published";
    writeFile(file, bytes);
    std::string signature = signer.sign(file);
    package.body = bytes;
    // The body of the route passed in has been replaced by `bytes`; a caller chooses only the
    // status, the chunking and where the answer is cut.
    server_.route("/korvi.deb", package);
    server_.route(
        kCheckPath,
        json(manifest("1.0.2", {{"url", server_.url("/korvi.deb")}, {"signature", signature}})));
    return signature;
  }

  static std::optional<base::UpdateInfo> check(UpdateService& service) {
    return base::runUntilComplete(service.check({{"X-App-Version", "1.0.1"}}));
  }

  static base::UpdateEvents recordInto(std::vector<UpdateEvent>& events) {
    // Holds a reference, so the vector must outlive the download. The records are delivered on the
    // thread that runs the task, so no lock is needed.
    return [&events](const UpdateEvent& event) { events.push_back(event); };
  }

  base::TempDir dir_;
  HttpsServer server_;
  // Must be declared after `dir_`, whose path it uses: members are initialised in the order of
  // their declaration.
  MinisignKeys keys_{dir_.path()};
  CurlHttp http_;
  UpdateSettings settings_;
};

TEST_F(UpdateServiceTest, CheckSendsItsHeadersAndOffersANewerRelease) {
  // A check only reads the manifest, so the package address never has to answer and the signature
  // never has to verify.
  base::OrderedJson offered =
      manifest("1.0.2", {{"url", "https://example.invalid/k.deb"}, {"signature", "c2ln"}});
  server_.route(kCheckPath, json(offered));
  UpdateService service(http_, settings_);
  auto info = check(service);

  ASSERT_TRUE(info.has_value());
  EXPECT_GT(info->rid, 0);
  EXPECT_EQ(info->currentVersion, "1.0.1");
  EXPECT_EQ(info->version, "1.0.2");
  EXPECT_EQ(info->date, "2025-06-01T12:00:00Z");
  EXPECT_EQ(info->body, "Faster imports.");
  // Compared as text, so a reordered, dropped or added member would fail here even where the
  // parsed values agree.
  EXPECT_EQ(info->rawJson.dump(), offered.dump()) << "the manifest as received, in its order";

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kCheckPath);
  base::HttpHeaders sent;  // as written, names included; the transport's own left out
  for (const auto& [name, value] : requests[0].headers) {
    if (name != "Host" && name != "Accept-Encoding") sent.emplace_back(name, value);
  }
  // The caller gave "X-App-Version"; it arrives in lower case and ahead of the two headers the
  // service adds.
  EXPECT_EQ(sent, (base::HttpHeaders{{"x-app-version", "1.0.1"},
                                     {"accept", "application/json"},
                                     {"user-agent", "korvi-updater/1.0.1"}}));
}

TEST_F(UpdateServiceTest, CheckFollowsTheManifestRules) {
  base::OrderedJson entry{{"url", "https://example.invalid/k.deb"}, {"signature", "c2ln"}};
  auto withPlatforms = [&](base::OrderedJson platforms) {
    base::OrderedJson out = manifest("1.0.2", entry);
    out["platforms"] = std::move(platforms);
    return out;
  };
  // Each call erases from a fresh manifest, so one case cannot affect another.
  auto without = [&](const char* key) {
    base::OrderedJson out = manifest("1.0.2", entry);
    out.erase(key);
    return out;
  };
  base::OrderedJson deep = base::OrderedJson::array();
  // Balanced brackets, 10000 deep: valid JSON, so only the depth limit of 64 can turn it down.
  std::string deepText = std::string(10000, '[') + std::string(10000, ']');

  // With both `offered` and `error` empty, the check must end quietly with no update. No AppImage
  // is set here, so the keys looked up are "linux-x86_64-deb" and then "linux-x86_64".
  struct Case {
    const char* name;
    HttpsRoute answer;
    std::string offered;  // the version offered, "" for none
    std::string error;
  } cases[] = {
      {"204", HttpsRoute{204, {}, "", false, {}, {}}, "", ""},
      {"the running version", json(manifest("1.0.1", entry)), "", ""},
      {"an older version", json(manifest("1.0.0", entry)), "", ""},
      {"a pre-release of the running version", json(manifest("1.0.1-rc.1", entry)), "", ""},
      {"numeric order, not text order", json(manifest("1.0.10", entry)), "1.0.10", ""},
      {"a newer pre-release", json(manifest("2.0.0-beta.1", entry)), "2.0.0-beta.1", ""},
      {"no notes and no date", json(without("notes")), "1.0.2", ""},
      {"the key with the package kind", json(withPlatforms({{"linux-x86_64-deb", entry}})), "1.0.2",
       ""},
      {"the package kind's entry before the plain one",
       json(withPlatforms({{"linux-x86_64", {{"url", "https://example.invalid/x"}}},
                           {"linux-x86_64-deb", entry}})),
       "1.0.2", ""},
      {"one package for every platform",
       json({{"version", "1.0.2"}, {"url", "https://example.invalid/k"}, {"signature", "c2ln"}}),
       "1.0.2", ""},
      {"only another kind", json(withPlatforms({{"linux-x86_64-appimage", entry}})), "",
       "None of the fallback platforms `linux-x86_64-deb, linux-x86_64` were found in the "
       "response `platforms` object"},
      {"no url", json(withPlatforms({{"linux-x86_64", {{"signature", "c2ln"}}}})), "",
       "the `url` field was not set on the updater response"},
      {"no signature",
       json(withPlatforms({{"linux-x86_64", {{"url", "https://example.invalid/k"}}}})), "",
       "the `signature` field was not set on the updater response"},
      {"no version", json(without("version")), "",
       "the `version` field was not set on the updater response"},
      {"not a semantic version", json(manifest("1.0", entry)), "",
       "the `version` field is not a semantic version: 1.0"},
      {"500", json(manifest("1.0.2", entry), 500), "", std::string(kNoValidRelease)},
      {"404", HttpsRoute{404, {}, "", false, {}, {}}, "", std::string(kNoValidRelease)},
      {"not JSON", HttpsRoute{200, {}, "<html>", false, {}, {}}, "", std::string(kNoValidRelease)},
      {"not an object", json(base::OrderedJson::array({1})), "", std::string(kNoValidRelease)},
      {"a NUL after the manifest",
       HttpsRoute{
           200, {}, manifest("1.0.2", entry).dump() + std::string(1, '\0') + "x", false, {}, {}},
       "", std::string(kNoValidRelease)},
      {"nested beyond reason", HttpsRoute{200, {}, deepText, false, {}, {}}, "",
       std::string(kNoValidRelease)},
  };
  for (const auto& c : cases) {
    server_.route(kCheckPath, c.answer);
    // A new service for each case, so no offer or number carries over from the one before.
    UpdateService service(http_, settings_);
    std::optional<base::UpdateInfo> info;
    std::string error;
    try {
      info = check(service);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(info ? info->version : "", c.offered) << c.name;
    // This case erases `notes` alone, so the body must be absent while the date is still passed
    // on.
    if (info && std::string(c.name) == "no notes and no date") {
      EXPECT_FALSE(info->body.has_value());
      EXPECT_EQ(info->date, "2025-06-01T12:00:00Z");
    }
  }
}

TEST_F(UpdateServiceTest, ABuildWithoutAUsableKeyChecksNothing) {
  server_.route(kCheckPath, json(manifest("1.0.2", {{"url", "u"}, {"signature", "s"}})));
  // One key is missing and the other cannot be parsed; each has its own text, and both must stop
  // the check.
  for (const auto& [key, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "this build has no key to verify updates with, so it checks for none"},
           {"bm90IGEga2V5", "the update key is not a minisign public key"}}) {
    settings_.publicKey = key;
    UpdateService service(http_, settings_);
    EXPECT_EQ(failureOf(service.check({})), error);
  }
  // The key is examined before the request is built, so the server hears nothing even though it
  // has a newer release ready.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateServiceTest, TheExtraAuthorityIsTrustedForTheEndpointOnly) {
  server_.route(kCheckPath, json(manifest("1.0.2", {{"url", "u"}, {"signature", "s"}})));
  // First no extra authority at all, then one that did not issue the server's certificate. Neither
  // may let the check through.
  for (auto caFile :
       std::vector<std::optional<std::string>>{std::nullopt, server_.otherCaFile().string()}) {
    settings_.caFile = caFile;
    UpdateService service(http_, settings_);
    EXPECT_NE(failureOf(service.check({})), "") << "a certificate no trusted authority issued";
  }

  // A second origin with a certificate from the same test authority: not trusted there.
  HttpsServer mirror(&server_);
  std::string bytes = packageBytes(5000);
  // Called for its signature and the package route; the manifest it sets up is replaced below by
  // one that points at the mirror.
  std::string signature = publish(bytes, keys_);
  mirror.route("/korvi.deb", HttpsRoute{200, {}, bytes, false, {}, {}});
  server_.route(
      kCheckPath,
      json(manifest("1.0.2", {{"url", mirror.url("/korvi.deb")}, {"signature", signature}})));
  settings_.caFile = server_.caFile().string();
  UpdateService service(http_, settings_);
  // The check succeeds because its address has the endpoint's origin and so gets the extra
  // authority. The download then goes to another origin and gets none.
  auto info = check(service);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(failureOf(service.download(info->rid, {})), "");
  EXPECT_TRUE(mirror.requests().empty()) << "refused during the handshake";
  // The file is created before the connection is tried, so an empty folder shows that the failure
  // path removed it.
  EXPECT_TRUE(filesIn(settings_.downloadDir).empty());
}

TEST_F(UpdateServiceTest, DownloadStreamsThePackageWithProgress) {
  std::string bytes = packageBytes(700000);
  // A chunked answer carries no Content-Length, so the started record must then have no length;
  // otherwise it must have the full 700000.
  for (bool chunked : {false, true}) {
    publish(bytes, keys_, HttpsRoute{200, {}, "", chunked, {}, {}});
    UpdateService service(http_, settings_);
    auto info = check(service);
    ASSERT_TRUE(info.has_value());
    std::vector<UpdateEvent> events;
    std::int64_t bytesRid = base::runUntilComplete(service.download(info->rid, recordInto(events)));

    // At least one started, one progress and one finished record; the loop below relies on this
    // when it skips the first and the last.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, UpdateEvent::Kind::kStarted);
    EXPECT_EQ(events.front().contentLength,
              chunked ? std::nullopt : std::optional<std::uint64_t>(bytes.size()));
    EXPECT_EQ(events.back().kind, UpdateEvent::Kind::kFinished);
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, UpdateEvent::Kind::kProgress);
      // How the transfer is split into pieces is not fixed, so only the sum of their lengths is
      // compared with the package.
      received += events[i].chunkLength;
    }
    EXPECT_EQ(received, bytes.size());

    // A finished download stays on disk until its number is closed, which the end of this loop
    // checks.
    auto files = filesIn(settings_.downloadDir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFile(settings_.downloadDir / files[0]), bytes);
    // The server's list grows over both rounds, so the last request is the download just made.
    auto request = server_.requests().back();
    EXPECT_EQ(request.target, "/korvi.deb");
    EXPECT_EQ(request.header("user-agent"), "korvi-updater/1.0.1");
    EXPECT_FALSE(request.header("accept-encoding").has_value()) << "bytes exactly as sent";

    service.close(bytesRid);
    EXPECT_TRUE(filesIn(settings_.downloadDir).empty());
  }
}

TEST_F(UpdateServiceTest, AFailedDownloadLeavesNoFile) {
  std::string bytes = packageBytes(100000);
  // The first case fails by its status before any byte is stored. The second promises 100000 bytes
  // but ends after 30000, once part of the file may already be written.
  struct Case {
    const char* name;
    HttpsRoute package;
    std::string error;  // "" for the transfer's own text
  } cases[] = {
      {"a status outside 2xx", HttpsRoute{404, {}, "", false, {}, {}},
       "Download request failed with status: 404"},
      {"a connection cut short", HttpsRoute{200, {}, "", false, {}, 30000}, ""},
  };
  for (const auto& c : cases) {
    publish(bytes, keys_, c.package);
    UpdateService service(http_, settings_);
    auto info = check(service);
    ASSERT_TRUE(info.has_value());
    std::vector<UpdateEvent> events;
    std::string error = failureOf(service.download(info->rid, recordInto(events)));
    // After a cut connection the started record and some progress may have been delivered, so only
    // the refused status demands an empty list.
    if (c.error.empty()) {
      EXPECT_NE(error, "") << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_TRUE(events.empty()) << c.name;
    }
    // The finished record must not appear for a failed transfer, whichever way it failed.
    for (const auto& event : events) EXPECT_NE(event.kind, UpdateEvent::Kind::kFinished);
    EXPECT_TRUE(filesIn(settings_.downloadDir).empty()) << c.name;
  }
}

TEST_F(UpdateServiceTest, InstallNeedsTheUpdatesOwnDownload) {
  publish(packageBytes(1000), keys_);
  UpdateService service(http_, settings_);
  // Two checks of the same release give two separate numbers, which lets the test pair a download
  // with the wrong update.
  auto first = check(service);
  auto second = check(service);
  ASSERT_TRUE(first && second);
  std::int64_t bytesRid = base::runUntilComplete(service.download(first->rid, {}));

  EXPECT_EQ(failureOf(service.install(first->rid, 999)), base::kInstallBeforeDownload);
  // Same version, same package and same signature, yet refused: a download belongs to the number
  // it was made for, not to the release.
  EXPECT_EQ(failureOf(service.install(second->rid, bytesRid)), base::kInstallBeforeDownload);
  // The update is looked up before the download, so its text wins although the download number is
  // valid.
  EXPECT_EQ(failureOf(service.install(999, bytesRid)), "no update has the number 999");
  EXPECT_EQ(failureOf(service.download(999, {})), "no update has the number 999");

  service.close(bytesRid);
  service.close(second->rid);
  EXPECT_THROW(service.close(bytesRid), std::runtime_error);
  // The first update is still open, so the refusal comes from the closed download and not from an
  // unknown update.
  EXPECT_EQ(failureOf(service.install(first->rid, bytesRid)), base::kInstallBeforeDownload);
}

TEST(UpdateSettingsTest, TheEnvironmentOverridesTheBuildForTestsAndStaging) {
  const char* variables[] = {"KORVI_UPDATE_ENDPOINT", "KORVI_UPDATE_CA_FILE", "KORVI_UPDATE_PUBKEY",
                             "APPIMAGE", "XDG_CACHE_HOME"};
  // Cleared first, so that values from the shell running the tests cannot pass for the build's
  // own.
  for (const char* name : variables) ::unsetenv(name);
  UpdateSettings built = UpdateSettings::fromEnvironment();
  EXPECT_EQ(built.endpoint.rfind("https://", 0), 0u);
  EXPECT_EQ(built.currentVersion, "1.0.1");
  EXPECT_FALSE(built.caFile.has_value());
  EXPECT_FALSE(built.appImage.has_value());
  EXPECT_EQ(built.pkexec, "/usr/bin/pkexec");
  EXPECT_EQ(built.helper.filename(), "korvi-update-helper");

  ::setenv("KORVI_UPDATE_ENDPOINT", "https://127.0.0.1:8443/api/korvi/update-check", 1);
  ::setenv("KORVI_UPDATE_CA_FILE", "/tmp/ca.pem", 1);
  ::setenv("KORVI_UPDATE_PUBKEY", "a2V5", 1);
  ::setenv("APPIMAGE", "/opt/Korvi.AppImage", 1);
  ::setenv("XDG_CACHE_HOME", "/tmp/cache", 1);
  // The values are taken as text: neither the certificate file nor the AppImage has to exist for
  // the settings to be read.
  UpdateSettings overridden = UpdateSettings::fromEnvironment();
  EXPECT_EQ(overridden.endpoint, "https://127.0.0.1:8443/api/korvi/update-check");
  EXPECT_EQ(overridden.caFile, "/tmp/ca.pem");
  EXPECT_EQ(overridden.publicKey, "a2V5");
  EXPECT_EQ(overridden.appImage, fs::path("/opt/Korvi.AppImage"));
  // XDG_CACHE_HOME reaches the setting through base::cacheDir(), which adds the application's
  // folder; "updates" is appended to that.
  EXPECT_EQ(overridden.downloadDir, fs::path("/tmp/cache/com.korvi.app/updates"));

  std::vector<std::string> logged;
  base::setLogSinkForTesting([&](std::string_view line) { logged.emplace_back(line); });
  ::setenv("KORVI_UPDATE_ENDPOINT", "http://127.0.0.1:8080/api/korvi/update-check", 1);
  // A refused override falls back to the built-in endpoint and leaves one line in the log.
  EXPECT_EQ(UpdateSettings::fromEnvironment().endpoint, built.endpoint);
  // The sink refers to the local `logged`, so it must be taken out before that vector goes away.
  base::setLogSinkForTesting({});
  EXPECT_EQ(logged,
            std::vector<std::string>{
                "[korvi] ignoring KORVI_UPDATE_ENDPOINT: the update endpoint must be https://"});
  // The environment belongs to the whole process, so values left set would reach later tests in
  // the same run.
  for (const char* name : variables) ::unsetenv(name);
}

class AppImageUpdateTest : public UpdateServiceTest {
 protected:
  // The base constructor has already filled `settings_`, and `apps_` and `appImage_` have their
  // values before this body runs. Setting `appImage` is what turns the service from the system
  // package path to file replacement.
  AppImageUpdateTest() {
    fs::create_directories(apps_);
    writeFile(appImage_, "the old program");
    ::chmod(appImage_.c_str(), 0751);
    settings_.appImage = appImage_;
  }

  // Declared before `appImage_`, which is built from it.
  fs::path apps_ = dir_.path() / "apps";
  fs::path appImage_ = apps_ / "Korvi-x86_64.AppImage";
};

TEST_F(AppImageUpdateTest, TheVerifiedPackageReplacesTheAppImageWithItsMode) {
  // The key as a 148-character text (a shorter untrusted comment) is the same key.
  std::string keyFile = keys_.publicKeyFile();
  while (update_helper::base64(keyFile).size() > 148) keyFile.erase(keyFile.find('\n') - 1, 1);
  // Base64 of 148 characters holds at most 111 bytes. The loop above shortens only the first line,
  // dropping the character before its newline each time, so the key on the next line is untouched.
  settings_.publicKey = update_helper::base64(keyFile);
  ASSERT_EQ(settings_.publicKey.size(), 148u);

  std::string bytes = packageBytes(400000);
  publish(bytes, keys_);
  // Started through a link to it, as a launcher might: the file is replaced, the link kept.
  fs::create_symlink(appImage_, apps_ / "korvi");
  // The settings name the link, while the checks below read the real file and then the link, so
  // replacing the link itself would fail them.
  settings_.appImage = apps_ / "korvi";
  UpdateService service(http_, settings_);
  auto info = check(service);
  ASSERT_TRUE(info.has_value());
  std::vector<UpdateEvent> events;
  base::runUntilComplete(service.downloadAndInstall(info->rid, recordInto(events)));

  EXPECT_EQ(events.back().kind, UpdateEvent::Kind::kFinished);
  EXPECT_EQ(readFile(appImage_), bytes);
  struct stat info2 {};
  ASSERT_EQ(::stat(appImage_.c_str(), &info2), 0);
  // The mask keeps only the permission bits. 0751 is an unusual mode, so finding it again shows
  // that it was carried over from the old file.
  EXPECT_EQ(info2.st_mode & 07777, 0751u);
  EXPECT_TRUE(fs::is_symlink(apps_ / "korvi"));
  // The download was made in this same folder, so the exact listing also shows that no temporary
  // file was left.
  EXPECT_EQ(filesIn(apps_), (std::vector<std::string>{"Korvi-x86_64.AppImage", "korvi"}));
}

TEST_F(AppImageUpdateTest, APackageThatDoesNotVerifyLeavesTheAppImageAlone) {
  base::TempDir otherDir;
  MinisignKeys other(otherDir.path());
  std::string bytes = packageBytes(50000);
  std::string edited = bytes;
  // Flips the lowest bit of one byte. The length stays the same, so only the signature check can
  // notice the change.
  edited[777] ^= 1;

  struct Case {
    const char* name;
    std::function<void()> publishIt;
    std::string_view error;
  } cases[] = {
      {"signed by another key", [&] { publish(bytes, other); }, update_helper::kDifferentKey},
      {"an edited byte",
       [&] {
         publish(bytes, keys_);
         // Replaces just the package route; the manifest still carries the signature made for the
         // unedited bytes.
         server_.route("/korvi.deb", HttpsRoute{200, {}, edited, false, {}, {}});
       },
       update_helper::kSignatureFailed},
  };
  for (const auto& c : cases) {
    c.publishIt();
    UpdateService service(http_, settings_);
    auto info = check(service);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(failureOf(service.downloadAndInstall(info->rid, {})), c.error) << c.name;
    // Verification comes after a complete download, so the old content shows that the file is not
    // swapped before the signature is accepted.
    EXPECT_EQ(readFile(appImage_), "the old program") << c.name;
    EXPECT_EQ(filesIn(apps_), std::vector<std::string>{"Korvi-x86_64.AppImage"}) << c.name;
  }
}

TEST_F(AppImageUpdateTest, AFolderTheUserCannotWriteFailsBeforeTheDownload) {
  publish(packageBytes(1000), keys_);
  if (::geteuid() == 0) {
    // Permissions do not stop root; sysfs takes no files from anyone.
    settings_.appImage = fs::path("/sys/kernel/Korvi-x86_64.AppImage");
  } else {
    ::chmod(apps_.c_str(), 0555);
  }
  UpdateService service(http_, settings_);
  auto info = check(service);
  ASSERT_TRUE(info.has_value());
  std::string error = failureOf(service.downloadAndInstall(info->rid, {}));
  ::chmod(apps_.c_str(), 0755);
  // Only the start is compared, because the rest of the message varies with the path and the
  // cause.
  EXPECT_EQ(error.rfind("The update cannot be written beside ", 0), 0u) << error;
  // The file beside the AppImage is created before the package is requested, so the failure costs
  // no transfer.
  EXPECT_EQ(server_.requests().size(), 1u) << "only the check was sent";
}

// The system package path, with the root helper's test build behind a stand-in for pkexec
// (polkit needs a system bus and an agent, which tests do not have).
class SystemPackageUpdateTest : public UpdateServiceTest {
 protected:
  // The skip belongs in SetUp, where GoogleTest then leaves out the test body; from a constructor
  // the body would not be skipped.
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the root helper runs only as root (as CI runs); this run has uid "
                   << ::geteuid();
    }
    // The helper verifies with the key compiled into it, so the service is given the same one. A
    // package signed by that pair passes both checks.
    settings_.publicKey = helperKeys_.publicKeyBase64();
    settings_.helper = KORVI_UPDATE_HELPER_TEST_BINARY;
    settings_.pkexec = dir_.path() / "pkexec";
  }

  // The stand-in records its arguments and then runs `body`.
  void standIn(const std::string& body) {
    // The arguments are appended as one line per call, so the file exists only once the script has
    // run, and its lines show what it was given.
    writeFile(settings_.pkexec, "#!/bin/sh\necho \"$@\" >> '" + calls_.string() + "'\n" + body);
    ::chmod(settings_.pkexec.c_str(), 0755);
  }
  void standInRunningTheHelper() {
    // Puts the test's package root ahead of the command: "HELPER install FILE SIGNATURE" becomes
    // "HELPER --root DIR install FILE SIGNATURE". exec lets the helper's exit status become the
    // script's own.
    standIn("helper=$1\nshift\nexec \"$helper\" --root '" + root_.path().string() + "' \"$@\"\n");
  }

  std::string publishDeb(const std::string& name, const MinisignKeys& signer) {
    // The package carries version 1.0.2, the same as the manifest that `publish` writes, whatever
    // name it is given.
    return publish(readFile(update_helper::makeDebPackage(dir_.path(), name, "1.0.2")), signer);
  }

  MinisignKeys helperKeys_{KORVI_UPDATE_HELPER_TEST_PUBLIC_KEY,
                           KORVI_UPDATE_HELPER_TEST_SECRET_KEY};
  update_helper::DpkgRoot root_{dir_.path() / "root"};
  fs::path calls_ = dir_.path() / "pkexec-calls";
};

TEST_F(SystemPackageUpdateTest, ThePackageIsInstalledByTheHelperThroughPkexec) {
  std::string signature = publishDeb("korvi", helperKeys_);
  standInRunningTheHelper();
  UpdateService service(http_, settings_);
  auto info = check(service);
  ASSERT_TRUE(info.has_value());
  base::runUntilComplete(service.downloadAndInstall(info->rid, {}));

  // This is dpkg's own status in the test root, so the package was really installed and not merely
  // handed over.
  EXPECT_EQ(root_.status("korvi"), "install ok installed 1.0.2");
  std::string call = readFile(calls_);
  // The helper receives the file's canonical path, so the expected start is canonicalised too; a
  // temporary directory reached through a link would not match otherwise.
  std::string expectedStart = std::string(KORVI_UPDATE_HELPER_TEST_BINARY) + " install " +
                              fs::canonical(settings_.downloadDir).string() + "/korvi-update-";
  EXPECT_EQ(call.rfind(expectedStart, 0), 0u) << call;
  // The signature must be the last argument, directly before the newline that echo adds.
  EXPECT_NE(call.find(".deb " + signature + "\n"), std::string::npos) << call;
  EXPECT_TRUE(filesIn(settings_.downloadDir).empty());
}

TEST_F(SystemPackageUpdateTest, RefusalsAndFailuresInstallNothing) {
  // `pkexecRuns` separates failures before the prompt from those after it: a package with a wrong
  // signature must be refused before the user is asked for a password.
  struct Case {
    const char* name;
    std::string package;
    bool signedByTheHelperKey;
    std::string standIn;  // "" runs the helper
    std::string error;
    bool pkexecRuns;
  } cases[] = {
      {"the prompt dismissed", "korvi", true, "exit 126\n", std::string(kAuthenticationFailed),
       true},
      {"not authorised", "korvi", true, "exit 127\n", std::string(kAuthenticationFailed), true},
      {"the helper refuses", "korvi-other", true, "",
       "the update is the package \"korvi-other\", not \"korvi\"", true},
      {"a package that does not verify", "korvi", false, "",
       std::string(update_helper::kDifferentKey), false},
  };
  for (const auto& c : cases) {
    // The script appends to this file, so a record from the case before would make `pkexecRuns`
    // look true.
    fs::remove(calls_);
    publishDeb(c.package, c.signedByTheHelperKey ? helperKeys_ : keys_);
    if (c.standIn.empty()) {
      standInRunningTheHelper();
    } else {
      // The script ends with 126 or 127, the statuses pkexec uses for a dismissed prompt and a
      // missing authorisation. Both must lead to the same text.
      standIn(c.standIn);
    }
    UpdateService service(http_, settings_);
    auto info = check(service);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(failureOf(service.downloadAndInstall(info->rid, {})), c.error) << c.name;
    EXPECT_EQ(fs::exists(calls_), c.pkexecRuns) << c.name;
    // An empty status means dpkg knows no such package in the test root, so the refused update
    // left nothing there.
    EXPECT_EQ(root_.status("korvi"), "") << c.name;
    EXPECT_TRUE(filesIn(settings_.downloadDir).empty()) << c.name;
  }

  // The package is correctly signed this time, so the absent helper is the only reason left to
  // fail, and the message must name the path that was tried.
  settings_.helper = dir_.path() / "missing-helper";
  publishDeb("korvi", helperKeys_);
  UpdateService service(http_, settings_);
  auto info = check(service);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(failureOf(service.downloadAndInstall(info->rid, {})),
            "The update helper is not installed at " + settings_.helper.string());
}

}  // namespace
}  // namespace platform
