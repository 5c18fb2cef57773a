// The records of the session store. Plain values: copy freely, no thread affinity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/named_enum.h"
#include "model/types.h"

namespace store {

// Who made a session: the user ("internal") or the browser extension, with a page
// ("extension").
enum class SessionOrigin { kInternal, kExtension };

constexpr std::array<base::EnumName<SessionOrigin>, 2> enumNames(SessionOrigin) {
  return {{{SessionOrigin::kInternal, "internal"}, {SessionOrigin::kExtension, "extension"}}};
}

struct Session {
  std::string id;  // version-4 UUID; "demo" for the demo session
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool pinned = false;
  std::int64_t token_count = 0;
  // An origin or mode stored as another text (a database or file of another version) is
  // kept as read, and matches neither value.
  base::Choice<SessionOrigin> origin = SessionOrigin::kInternal;
  std::optional<std::string> query;
  std::optional<std::string> url;
  std::optional<std::string> subtitle;
  std::optional<base::Choice<model::ParserMode>> parserMode;  // in memory only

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

// A stretch of a search result's text; `match` marks words the query found.
struct TextRun {
  std::string text;
  bool match = false;

  bool operator==(const TextRun&) const = default;
};

// One atom a search found: its title and a snippet of its body, each cut into runs.
struct SearchHit {
  std::string atom_id;
  std::vector<TextRun> title;
  std::vector<TextRun> snippet;

  bool operator==(const SearchHit&) const = default;
};

// The hits of one session, best first, with what the result list shows of the session.
struct SearchGroup {
  std::string session_id;
  std::string session_title;
  std::int64_t session_updated_at = 0;
  std::vector<SearchHit> hits;

  bool operator==(const SearchGroup&) const = default;
};

}  // namespace store
