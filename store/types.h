// The records of the session store. Plain values: copy freely, no thread affinity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace store {

struct Session {
  std::string id;  // version-4 UUID; "demo" for the demo session
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool pinned = false;
  std::int64_t token_count = 0;
  std::string origin = "internal";  // "internal" or "extension"
  std::optional<std::string> query;
  std::optional<std::string> url;
  std::optional<std::string> subtitle;
  std::optional<std::string> parserMode;  // in memory only

  bool operator==(const Session&) const = default;
};

// A user-drawn link between two atoms of one session.
struct SkiaLink {
  std::string id;
  std::string from_id;
  std::string to_id;
  std::string session_id;
  std::optional<std::string> note;  // trimmed, never empty

  bool operator==(const SkiaLink&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;

  bool operator==(const Position&) const = default;
};

}  // namespace store
