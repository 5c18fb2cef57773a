// The update service as the core sees it: ask the product's web service for a newer
// version, download its package with progress, verify and install it. platform/ implements
// it (platform::UpdateService); the update dialog and the start-up check call it.
//
// Host objects: a check that finds an update, and a download, each make an object named by
// a number ("rid"); later calls name them, and close() releases them. Numbers are never
// reused within a run.
//
// Every member is called on the interface thread; progress records reach `onEvent` there,
// in order: one "Started", one "Progress" per piece received, one "Finished" once the
// whole package is in. Failures throw std::runtime_error whose text is the service's own
// message (the texts below, the HTTP client's, the file system's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/task.h"

namespace base {

// install() with a download object that does not belong to that update.
inline constexpr std::string_view kInstallBeforeDownload =
    "Update.install called before Update.download";

// An available update, as the check reports it.
struct UpdateInfo {
  std::int64_t rid = 0;
  std::string currentVersion;
  std::string version;
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the manifest's notes
  OrderedJson rawJson;              // the manifest as received
};

// {"rid", "currentVersion", "version", "date", "body", "rawJson"}; absent texts are null.
OrderedJson toJson(const UpdateInfo& info);

struct UpdateEvent {
  enum class Kind { kStarted, kProgress, kFinished };
  Kind kind = Kind::kStarted;
  std::optional<std::uint64_t> contentLength;  // kStarted: the announced size, if any
  std::uint64_t chunkLength = 0;               // kProgress: bytes in this piece
};

// {"event": "Started", "data": {"contentLength": n or null}},
// {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished"}.
OrderedJson toJson(const UpdateEvent& event);

using UpdateEvents = std::function<void(const UpdateEvent&)>;

class Updater {
 public:
  virtual ~Updater() = default;

  // Sends the check with `headers` (names are sent in lower case). Answers the update when
  // the offered version is newer than the running one, else nothing.
  virtual Task<std::optional<UpdateInfo>> check(HttpHeaders headers) = 0;

  // Downloads the package of update `rid`; answers the number of the downloaded package.
  virtual Task<std::int64_t> download(std::int64_t rid, UpdateEvents onEvent) = 0;

  // Verifies the downloaded package `bytesRid` of update `updateRid` and installs it.
  virtual Task<void> install(std::int64_t updateRid, std::int64_t bytesRid) = 0;

  // download(), then install(); the downloaded package is released either way.
  virtual Task<void> downloadAndInstall(std::int64_t rid, UpdateEvents onEvent) = 0;

  // Releases an update or a downloaded package (its file is removed). A download still
  // running for a released update finishes as if it had not been. Throws for a number
  // that names nothing.
  virtual void close(std::int64_t rid) = 0;
};

}  // namespace base
