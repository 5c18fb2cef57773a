// The search box's side of the bridge (ui/search_box.h): the state it publishes as the store
// "searchBox" and its commands. The rows are drawn from runs of text, the matched words
// marked, so the page never renders markup.
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/types.h"
#include "ui/bridge_schema.h"
#include "ui/published_stores.h"

namespace ui {

inline constexpr std::string_view kSearchNothingFound = "No atom matches";

// One found atom as the list shows it. `index` counts the hits of every group in order, as
// the selection does.
struct SearchBoxHit {
  std::string atomId;
  std::vector<store::TextRun> title;
  std::vector<store::TextRun> snippet;
  std::int64_t index = 0;
  bool operator==(const SearchBoxHit&) const = default;
  static constexpr auto fields() {
    using H = SearchBoxHit;
    return std::tuple{field("atomId", &H::atomId), field("title", &H::title),
                      field("snippet", &H::snippet), field("index", &H::index)};
  }
};

// The hits of one session, under its title and the date it was last changed.
struct SearchBoxGroup {
  std::string sessionId;
  std::string title;
  std::string date;  // as the history panel writes it: "05 Sept, 14:07"
  std::vector<SearchBoxHit> hits;
  bool operator==(const SearchBoxGroup&) const = default;
  static constexpr auto fields() {
    using G = SearchBoxGroup;
    return std::tuple{field("sessionId", &G::sessionId), field("title", &G::title),
                      field("date", &G::date), field("hits", &G::hits)};
  }
};

// "searchBox": whether the box is open, the text as typed, the results found for it.
struct SearchBoxState {
  static constexpr std::string_view kName = "searchBox";
  bool open = false;
  std::string text;
  std::vector<SearchBoxGroup> groups;
  std::optional<std::int64_t> selected;  // a hit's index; none without hits
  bool searching = false;                // the results are not those of the text yet
  bool nothingFound = false;             // the text's search has answered with nothing
  // Raised whenever the field should take the focus with its text selected (opening,
  // Ctrl+F while open).
  std::int64_t focusRequest = 0;
  bool operator==(const SearchBoxState&) const = default;
  static constexpr auto fields() {
    using S = SearchBoxState;
    return std::tuple{field("open", &S::open),
                      field("text", &S::text),
                      field("groups", &S::groups),
                      field("selected", &S::selected),
                      field("searching", &S::searching),
                      field("nothingFound", &S::nothingFound),
                      field("focusRequest", &S::focusRequest)};
  }
};

using SearchBoxStores = std::tuple<SearchBoxState>;

// The header's magnifier.
struct OpenSearchBoxCommand {
  static constexpr std::string_view kName = "searchBox|open";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

// The field's text, at every change; the search waits until typing pauses.
struct SetSearchTextCommand {
  static constexpr std::string_view kName = "searchBox|setText";
  struct Args {
    std::string text;
    static constexpr auto fields() { return std::tuple{field("text", &Args::text)}; }
  };
  using Result = std::nullptr_t;
};

// A key-down while the box is open: "ArrowDown", "ArrowUp", "Enter", "Escape"; any other
// key does nothing. Answered once what the key started (an opening) has finished.
struct SearchBoxKeyCommand {
  static constexpr std::string_view kName = "searchBox|keyDown";
  struct Args {
    std::string key;
    static constexpr auto fields() { return std::tuple{field("key", &Args::key)}; }
  };
  using Result = std::nullptr_t;
};

// A click on a hit: opens it. An index that names no hit does nothing.
struct OpenSearchHitCommand {
  static constexpr std::string_view kName = "searchBox|openHit";
  struct Args {
    std::int64_t index = 0;
    static constexpr auto fields() { return std::tuple{field("index", &Args::index)}; }
  };
  using Result = std::nullptr_t;
};

// A click beside the box.
struct CloseSearchBoxCommand {
  static constexpr std::string_view kName = "searchBox|close";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

using SearchBoxCommands =
    std::tuple<OpenSearchBoxCommand, SetSearchTextCommand, SearchBoxKeyCommand,
               OpenSearchHitCommand, CloseSearchBoxCommand>;

}  // namespace ui
