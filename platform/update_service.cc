/*
 * Asks an endpoint for a manifest, keeps the offered entry under a number, streams its package to
 * a file and hands that file with the entry's signature to the installer. Updates and downloads
 * draw their numbers from one counter, so a single close can take either kind. A check comes
 * first, a download needs the number it gave, and an install needs both numbers, the download
 * having been made for that same update. While bytes arrive, the worker only writes the file and
 * posts records; the two maps are changed outside its callbacks.
 */
#include "platform/update_service.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/app_info.h"
#include "base/log.h"
#include "base/runtime.h"
#include "platform/update_build_settings.h"
#include "platform/update_install.h"
#include "update_helper/minisign.h"

namespace platform {
namespace {

// Deeper manifests are not manifests; the limit keeps a hostile answer off the stack.
constexpr int kMaxManifestDepth = 64;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // The character passes as unsigned because std::tolower is undefined for negative values, which
  // a plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isSuccess(long status) {
  return status >= 200 && status < 300;
}

// "scheme://authority" of an address, in lower case.
std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  return lowerCase(url.substr(0, end));
}

// Gives a length only when the whole value is a number that fits: "12a" or an overflowing value
// yields nullopt, which listeners see as an unknown size. The first header of that name decides,
// and the name is matched in lower case only.
std::optional<std::uint64_t> contentLength(const base::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size()) return length;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string userAgent() {
  return "korvi-updater/" + std::string(base::kVersion);
}

// Both check and install go through here, so a missing or malformed key stops either one with an
// exception.
update_helper::PublicKey publicKey(const UpdateSettings& settings) {
  if (settings.publicKey.empty()) {
    throw std::runtime_error("this build has no key to verify updates with, so it checks for none");
  }
  return update_helper::parsePublicKey(settings.publicKey);
}

std::optional<base::OrderedJson> parseManifest(const std::string& body) {
  // The JSON reader takes a NUL outside a string for the end of its input (base/json.h).
  if (body.find('\0') != std::string::npos) return std::nullopt;
  try {
    base::OrderedJson manifest = base::OrderedJson::parse(
        body, [](int depth, base::OrderedJson::parse_event_t, base::OrderedJson&) {
          // Thrown out of the parser to stop it at once; the catch below turns it into the same
          // nullopt as a syntax error.
          if (depth > kMaxManifestDepth) throw std::runtime_error("too deep");
          return true;
        });
    if (manifest.is_object()) return manifest;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void removeFile(const std::filesystem::path& file) {
  // The error_code overload reports failures without throwing, which matters in the destructor and
  // while another exception is being handled.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

UpdateSettings UpdateSettings::fromEnvironment() {
  UpdateSettings settings;
  settings.endpoint = std::string(kBuildUpdateEndpoint);
  settings.publicKey = std::string(kBuildUpdatePublicKey);
  settings.currentVersion = std::string(base::kVersion);
  settings.helper = std::string(kUpdateHelperPath);
  try {
    settings.downloadDir = base::cacheDir() / "updates";
  } catch (const std::exception&) {
    // No home at all: downloads for the helper then fail with their own text.
  }
  // A variable set to the empty text counts as unset, so it cannot blank out a built-in setting.
  auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  if (auto endpoint = variable("KORVI_UPDATE_ENDPOINT")) {
    // rfind from position 0 can match only at the start, which makes this a prefix test. It is
    // case-sensitive, and a refused address leaves the built-in endpoint in place.
    if (endpoint->rfind("https://", 0) == 0) {
      settings.endpoint = *endpoint;
    } else {
      base::hostLog("ignoring KORVI_UPDATE_ENDPOINT: the update endpoint must be https://");
    }
  }
  if (auto key = variable("KORVI_UPDATE_PUBKEY")) settings.publicKey = *key;
  settings.caFile = variable("KORVI_UPDATE_CA_FILE");
  if (auto appImage = variable("APPIMAGE")) settings.appImage = std::filesystem::path(*appImage);
  return settings;
}

UpdateService::UpdateService(base::Http& http, UpdateSettings settings)
    : http_(http), settings_(std::move(settings)) {}

UpdateService::~UpdateService() {
  for (const auto& [rid, download] : downloads_) removeFile(download.file);
}

PackageKind UpdateService::kind() const {
  return settings_.appImage ? PackageKind::kAppImage : PackageKind::kDeb;
}

std::optional<std::string> UpdateService::caFileFor(const std::string& url) const {
  if (!settings_.caFile || originOf(url) != originOf(settings_.endpoint)) return std::nullopt;
  return settings_.caFile;
}

// The reference points into `updates_` and dies when that number is closed, so callers copy the
// field they need before they suspend.
const ManifestEntry& UpdateService::update(std::int64_t rid) const {
  auto found = updates_.find(rid);
  if (found == updates_.end()) {
    throw std::runtime_error("no update has the number " + std::to_string(rid));
  }
  return found->second;
}

base::Task<std::optional<base::UpdateInfo>> UpdateService::check(base::HttpHeaders headers) {
  publicKey(settings_);  // a build that cannot verify offers nothing
  auto current = parseSemanticVersion(settings_.currentVersion);
  if (!current) throw std::logic_error("the running version is not a semantic version");

  base::HttpRequest request;
  request.url = settings_.endpoint;
  // Names go out in lower case, and the caller's headers come before the service's own.
  for (auto& [name, value] : headers)
    request.headers.emplace_back(lowerCase(name), std::move(value));
  request.headers.emplace_back("accept", "application/json");
  request.headers.emplace_back("user-agent", userAgent());
  request.timeout = kCheckTimeout;
  request.extraCaFile = caFileFor(request.url);
  base::HttpResponse response = co_await http_.send(std::move(request));

  // Must precede the success test: 204 lies within 2xx, and its empty body would otherwise fail as
  // an invalid manifest.
  if (response.status == 204) co_return std::nullopt;
  if (!isSuccess(response.status)) throw std::runtime_error(std::string(kNoValidRelease));
  auto manifest = parseManifest(response.body);
  if (!manifest) throw std::runtime_error(std::string(kNoValidRelease));
  ManifestEntry entry = readManifest(*manifest, platformKeys(kind()));
  // Only ever forward: an equal or older version is no update.
  if (compareVersions(entry.parsedVersion, *current) <= 0) co_return std::nullopt;

  base::UpdateInfo info;
  // Each offer gets a fresh number, even for a release offered before; earlier offers stay usable
  // until closed.
  info.rid = nextRid_++;
  info.currentVersion = settings_.currentVersion;
  info.version = entry.version;
  info.date = entry.pubDate;
  info.body = entry.notes;
  info.rawJson = std::move(*manifest);
  updates_.emplace(info.rid, std::move(entry));
  co_return info;
}

base::Task<std::int64_t> UpdateService::download(std::int64_t rid, base::UpdateEvents onEvent) {
  const std::string url = update(rid).url;
  // The file is created before the request, so a folder that cannot be written fails without any
  // transfer.
  DownloadFile file = settings_.appImage ? createFileBesideAppImage(*settings_.appImage)
                                         : createDownloadFile(settings_.downloadDir);
  // Shared, because the sink on the worker and the records already posted each need the handler
  // for as long as they last.
  auto events = std::make_shared<base::UpdateEvents>(std::move(onEvent));
  auto emit = [events](base::UpdateEvent event) {
    base::post([events, event] {
      if (*events) (*events)(event);
    });
  };

  base::HttpRequest request;
  request.url = url;
  request.headers = {{"accept", "application/octet-stream"}, {"user-agent", userAgent()}};
  request.stallTimeout = kStallTimeout;
  request.extraCaFile = caFileFor(url);
  // On the transfer's worker: the pieces go straight to the file, and each one's record
  // is posted to the interface thread, where they arrive in order and before the answer.
  request.onHead = [fd = file.fd, emit](
                       long status,
                       const base::HttpHeaders& responseHeaders) -> base::HttpBodySink {
    // No sink for a refused status: nothing is written or reported, and the status check after the
    // transfer raises the error.
    if (!isSuccess(status)) return {};
    emit({base::UpdateEvent::Kind::kStarted, contentLength(responseHeaders), 0});
    return [fd, emit](std::string_view piece) {
      base::writeAll(fd->get(), piece, "writing the update");
      emit({base::UpdateEvent::Kind::kProgress, std::nullopt, piece.size()});
    };
  };

  long status = 0;
  try {
    base::HttpResponse response = co_await http_.send(std::move(request));
    status = response.status;
  } catch (...) {
    removeFile(file.path);
    throw;
  }
  if (!isSuccess(status)) {
    removeFile(file.path);
    throw std::runtime_error("Download request failed with status: " + std::to_string(status));
  }
  // Called directly instead of posted: the earlier records have been delivered by now, so this one
  // comes last.
  if (*events) (*events)({base::UpdateEvent::Kind::kFinished, std::nullopt, 0});
  std::int64_t bytesRid = nextRid_++;
  downloads_.emplace(bytesRid, Download{rid, file.path});
  co_return bytesRid;
}

base::Task<void> UpdateService::install(std::int64_t updateRid, std::int64_t bytesRid) {
  const std::string signature = update(updateRid).signature;
  auto download = downloads_.find(bytesRid);
  // A download made for another update is refused too, since its file would be checked against the
  // wrong signature.
  if (download == downloads_.end() || download->second.updateRid != updateRid) {
    throw std::runtime_error(std::string(base::kInstallBeforeDownload));
  }
  update_helper::PublicKey key = publicKey(settings_);
  // The path is copied, like the key and signature, so the worker's job does not touch
  // `downloads_`.
  std::filesystem::path file = download->second.file;
  if (settings_.appImage) {
    std::filesystem::path appImage = *settings_.appImage;
    co_await base::onWorker(
        [file, appImage, key, signature] { replaceAppImage(file, appImage, key, signature); });
  } else {
    HelperCall call{settings_.pkexec, settings_.helper};
    co_await base::onWorker(
        [call, file, key, signature] { installWithHelper(call, file, key, signature); });
  }
}

base::Task<void> UpdateService::downloadAndInstall(std::int64_t rid, base::UpdateEvents onEvent) {
  std::int64_t bytesRid = co_await download(rid, std::move(onEvent));
  // The download is closed whether the install succeeds or throws, so its file does not linger.
  // The update's entry stays open.
  co_await base::finally(install(rid, bytesRid), [&] { close(bytesRid); });
}

void UpdateService::close(std::int64_t rid) {
  // Numbers are never shared between the maps, so a hit here ends the search. Closing a number
  // twice throws.
  if (updates_.erase(rid) > 0) return;
  auto download = downloads_.find(rid);
  if (download == downloads_.end()) {
    throw std::runtime_error("no update or download has the number " + std::to_string(rid));
  }
  removeFile(download->second.file);
  downloads_.erase(download);
}

}  // namespace platform
