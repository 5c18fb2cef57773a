// UpdateService: base::Updater over the HTTP client. It asks the update endpoint for a
// manifest, offers its version only when it is newer than the running one, streams the
// package to a file with progress records, verifies its minisign signature against the
// build's public key and installs it: over the running AppImage when there is one, else
// as a system package through pkexec and the root helper.
//
// Settings are fixed when the program is built (the endpoint, the public key, the helper's
// path); tests and staging servers override them from the environment:
//   KORVI_UPDATE_ENDPOINT  the check's address (https:// only; others are ignored, logged)
//   KORVI_UPDATE_CA_FILE   a PEM file of certificate authorities trusted, besides the
//                          system's, for requests to the endpoint's origin only
//   KORVI_UPDATE_PUBKEY    the Base64 of a minisign public-key file
// APPIMAGE, set by the AppImage runtime, names the running AppImage. The root helper never
// reads any of these: it verifies with the key compiled into it.
//
// Downloads for the helper are kept in $XDG_CACHE_HOME/com.korvi.app/updates until closed;
// an AppImage's beside the AppImage, as hidden files. The service removes the files of
// downloads not closed when it is destroyed.
//
// Interface thread only; the transfers, the signature checks and the installation run on
// the worker pool. `http` must outlive the service, and the service every call it started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/updater.h"
#include "platform/update_manifest.h"

namespace platform {

inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";

struct UpdateSettings {
  std::string endpoint;
  std::string publicKey;              // Base64 of the key file; empty: no update is checked
  std::optional<std::string> caFile;  // extra authorities for the endpoint's origin
  std::string currentVersion;
  std::optional<std::filesystem::path> appImage;  // the running AppImage, if any
  std::filesystem::path helper;                   // the root helper's fixed path
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path downloadDir;  // downloads for the helper

  // The build's settings with the environment's overrides (above).
  static UpdateSettings fromEnvironment();
};

class UpdateService final : public base::Updater {
 public:
  // The check's time-out; a download fails when no byte arrives for kStallTimeout.
  static constexpr std::chrono::seconds kCheckTimeout{30};
  static constexpr std::chrono::seconds kStallTimeout{60};

  UpdateService(base::Http& http, UpdateSettings settings);
  ~UpdateService() override;
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  base::Task<std::optional<base::UpdateInfo>> check(base::HttpHeaders headers) override;
  base::Task<std::int64_t> download(std::int64_t rid, base::UpdateEvents onEvent) override;
  base::Task<void> install(std::int64_t updateRid, std::int64_t bytesRid) override;
  base::Task<void> downloadAndInstall(std::int64_t rid, base::UpdateEvents onEvent) override;
  void close(std::int64_t rid) override;

  const UpdateSettings& settings() const { return settings_; }

 private:
  struct Download {
    std::int64_t updateRid;
    std::filesystem::path file;
  };

  const ManifestEntry& update(std::int64_t rid) const;
  std::optional<std::string> caFileFor(const std::string& url) const;
  PackageKind kind() const;

  base::Http& http_;
  UpdateSettings settings_;
  std::int64_t nextRid_ = 1;
  std::map<std::int64_t, ManifestEntry> updates_;
  std::map<std::int64_t, Download> downloads_;
};

}  // namespace platform
