// The rules of the update check, as pure functions: semantic versions and their order,
// the platform keys of this build, and the manifest the update endpoint answers.
//
// Manifest: a JSON object with `version` (required), `notes` and `pub_date` (optional
// texts), and either `platforms` (per platform key an object with `url` and `signature`)
// or `url` and `signature` for every platform at once. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace platform {

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH, an optional pre-release after "-", an
// optional build after "+" (kept out of the order).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> preRelease;  // dot-separated identifiers
};

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compareVersions(const SemanticVersion& a, const SemanticVersion& b);

// How the running program was installed, which decides the package an update needs.
enum class PackageKind { kAppImage, kDeb };

// The platform keys looked up in `platforms`, in order: the key with the package kind
// first, then the plain one ("linux-x86_64-deb", "linux-x86_64").
std::vector<std::string> platformKeys(PackageKind kind);

struct ManifestEntry {
  std::string version;
  SemanticVersion parsedVersion;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  std::string url;
  std::string signature;
};

// Reads a manifest for the first of `keys` that it offers. Throws std::runtime_error:
//   "the `version` field was not set on the updater response",
//   "the `version` field is not a semantic version: {version}",
//   "the platform `{key}` was not found in the response `platforms` object" (one key),
//   "None of the fallback platforms `{key}, {key}` were found in the response `platforms`
//    object" (several),
//   "the `url` field was not set on the updater response",
//   "the `signature` field was not set on the updater response".
ManifestEntry readManifest(const base::OrderedJson& manifest, const std::vector<std::string>& keys);

}  // namespace platform
