/*
 * Reads an update manifest and decides how versions rank. `readManifest` takes the version and
 * notes from the top level, and the download URL and signature from the first matching platform
 * entry, or from the top level when there is no `platforms` field. Versions are parsed strictly by
 * the Semantic Versioning rules, so `compareVersions` can rely on well-formed parts. A missing
 * required field throws; the optional ones are just left empty.
 */
#include "platform/update_manifest.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace platform {
namespace {

// Empty text does not count as digits, so callers need no separate check for it.
bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!isDigits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still fail here by exceeding 64 bits: 18446744073709551616 is one too many.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "", "2" and an empty text gives one empty part; the
// callers reject these. The parts are views into `text` and must not outlive its characters.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool isIdentifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Only the sign of the result has meaning. Numbers are compared as text, without a size limit: "9"
// is before "11" because it is shorter. A numeric identifier ranks below one with letters.
int compareIdentifiers(const std::string& a, const std::string& b) {
  bool aNumeric = isDigits(a);
  bool bNumeric = isDigits(b);
  if (aNumeric && bNumeric) {
    // No leading zeros, so the longer number is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (aNumeric != bNumeric) return aNumeric ? -1 : 1;
  return a.compare(b);
}

// A field of the wrong type is treated just like a missing one.
std::optional<std::string> text(const base::OrderedJson& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string notSet(std::string_view field) {
  return "the `" + std::string(field) + "` field was not set on the updater response";
}

}  // namespace

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
  // This cut has to come before the search for '-', since build metadata may contain one:
  // "1.2.3+a-b" is plain 1.2.3, not a pre-release.
  text = text.substr(0, text.find('+'));  // build metadata has no precedence
  std::string_view core = text.substr(0, text.find('-'));
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]);
  auto minor = number(parts[1]);
  auto patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemanticVersion version{*major, *minor, *patch, {}};
  // A '-' was found. For "1.2.3-" the rest is empty and splits into one empty identifier, which is
  // rejected. Later hyphens belong to the identifier, as in "1.2.3-rc-1".
  if (core.size() < text.size()) {
    for (std::string_view identifier : split(text.substr(core.size() + 1), '.')) {
      if (!isIdentifier(identifier)) return std::nullopt;
      // An all-digit identifier must be a valid number, so "rc.01" is refused;
      // `compareIdentifiers` depends on there being no leading zeros.
      if (isDigits(identifier) && !number(identifier)) return std::nullopt;
      version.preRelease.emplace_back(identifier);
    }
  }
  return version;
}

int compareVersions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release precedes its release.
  if (a.preRelease.empty() != b.preRelease.empty()) return a.preRelease.empty() ? 1 : -1;
  std::size_t shared = std::min(a.preRelease.size(), b.preRelease.size());
  for (std::size_t i = 0; i < shared; ++i) {
    int order = compareIdentifiers(a.preRelease[i], b.preRelease[i]);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  // With all shared identifiers equal, the shorter list comes first: 1.0.0-rc is before
  // 1.0.0-rc.1.
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

std::vector<std::string> platformKeys(PackageKind kind) {
#if defined(__x86_64__)
  std::string plain = "linux-x86_64";
#elif defined(__aarch64__)
  std::string plain = "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif
  // The order is the order of preference: the key for this package kind first, then the general
  // one for the architecture.
  return {plain + (kind == PackageKind::kAppImage ? "-appimage" : "-deb"), plain};
}

ManifestEntry readManifest(const base::OrderedJson& manifest,
                           const std::vector<std::string>& keys) {
  ManifestEntry entry;
  auto version = text(manifest, "version");
  if (!version) throw std::runtime_error(notSet("version"));
  auto parsed = parseSemanticVersion(*version);
  if (!parsed)
    throw std::runtime_error("the `version` field is not a semantic version: " + *version);
  entry.version = *version;
  entry.parsedVersion = *parsed;
  entry.notes = text(manifest, "notes");
  entry.pubDate = text(manifest, "pub_date");

  const base::OrderedJson* source = &manifest;
  auto platforms = manifest.find("platforms");
  // Once `platforms` is present, the top-level URL and signature are no longer a fallback, even if
  // the field is not an object.
  if (platforms != manifest.end()) {
    source = nullptr;
    if (platforms->is_object()) {
      for (const auto& key : keys) {
        auto found = platforms->find(key);
        // An entry that is not an object is passed over and the next key is tried.
        if (found != platforms->end() && found->is_object()) {
          source = &*found;
          break;
        }
      }
    }
    if (source == nullptr) {
      if (keys.size() == 1) {
        throw std::runtime_error("the platform `" + keys.front() +
                                 "` was not found in the response `platforms` object");
      }
      std::string list;
      for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
      throw std::runtime_error("None of the fallback platforms `" + list +
                               "` were found in the response `platforms` object");
    }
  }
  // URL and signature come from the same object, so a signature is never paired with another
  // platform's download.
  auto url = text(*source, "url");
  if (!url) throw std::runtime_error(notSet("url"));
  auto signature = text(*source, "signature");
  if (!signature) throw std::runtime_error(notSet("signature"));
  entry.url = *url;
  entry.signature = *signature;
  return entry;
}

}  // namespace platform
