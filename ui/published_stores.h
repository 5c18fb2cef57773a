// What the page sees of the core's stores: one record per store, named as the store is
// ("sessions", "history", "atoms", ...), and the functions that build each record from the
// live stores. ui::Publisher (ui/publisher.h) sends them; the page mirrors them in signals
// (ui/state.ts). The table of every published store is PublishedStores in
// ui/bridge_protocol.h, which also generates their TypeScript types.
//
// A published store is one of two shapes:
// - whole: a record with a static kName and fields(); sent whole whenever it changed.
// - collection: a struct with a static kName and a Row type. A row has an id(), compares
//   equal to the row last sent while nothing the page sees of it changed (cheaply: the
//   atoms compare their shared pointers and positions), and makes its record with item().
//   Rows are sent as upserts and removals by id, and the order of the ids when it changed.
//
// What is left out on purpose: the atoms' raw_content (the page never needs the page or
// answer text an atom was cut from), the sessions' chat messages, the provider keys.
//
// Records are plain values; the builders read the stores and run on the interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/settings.h"
#include "model/usage.h"
#include "store/atom_store.h"
#include "store/clipboard.h"
#include "store/expansion.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/search_store.h"
#include "store/session_store.h"
#include "store/types.h"
#include "ui/bridge_schema.h"
#include "ui/view_state.h"

namespace ui {

template <>
struct JsonFields<store::Session> {
  static constexpr auto get() {
    using S = store::Session;
    return std::tuple{field("id", &S::id),
                      field("title", &S::title),
                      field("created_at", &S::created_at),
                      field("updated_at", &S::updated_at),
                      field("pinned", &S::pinned),
                      field("token_count", &S::token_count),
                      field("origin", &S::origin),
                      field("query", &S::query),
                      field("url", &S::url),
                      field("subtitle", &S::subtitle),
                      field("parserMode", &S::parserMode)};
  }
};

template <>
struct JsonFields<store::SkiaLink> {
  static constexpr auto get() {
    using L = store::SkiaLink;
    return std::tuple{field("id", &L::id), field("from_id", &L::from_id), field("to_id", &L::to_id),
                      field("session_id", &L::session_id), field("note", &L::note)};
  }
};

template <>
struct JsonFields<store::TextRun> {
  static constexpr auto get() {
    return std::tuple{field("text", &store::TextRun::text), field("match", &store::TextRun::match)};
  }
};

template <>
struct JsonFields<store::SearchHit> {
  static constexpr auto get() {
    using H = store::SearchHit;
    return std::tuple{field("atom_id", &H::atom_id), field("title", &H::title),
                      field("snippet", &H::snippet)};
  }
};

template <>
struct JsonFields<store::SearchGroup> {
  static constexpr auto get() {
    using G = store::SearchGroup;
    return std::tuple{field("session_id", &G::session_id),
                      field("session_title", &G::session_title),
                      field("session_updated_at", &G::session_updated_at), field("hits", &G::hits)};
  }
};

template <>
struct JsonFields<model::UsageCounters> {
  static constexpr auto get() {
    using U = model::UsageCounters;
    return std::tuple{field("chatInput", &U::chatInput), field("chatOutput", &U::chatOutput),
                      field("parserInput", &U::parserInput),
                      field("parserOutput", &U::parserOutput)};
  }
};

template <>
struct JsonFields<LightningTarget> {
  static constexpr auto get() {
    return std::tuple{field("atomId", &LightningTarget::atomId),
                      field("tick", &LightningTarget::tick)};
  }
};

// "sessions": the list in the history panel's order, the active session and the chat
// settings of the input bar.
struct SessionsState {
  static constexpr std::string_view kName = "sessions";
  std::vector<store::Session> sortedSessions;
  std::optional<std::string> activeSessionId;
  // Empty in the page's record until the first state arrives.
  base::Choice<model::Provider> activeModel = base::Choice<model::Provider>::fromText("");
  double tokenBudget = 0;
  bool tokenWarning = false;
  static constexpr auto fields() {
    using S = SessionsState;
    return std::tuple{field("sortedSessions", &S::sortedSessions),
                      field("activeSessionId", &S::activeSessionId),
                      field("activeModel", &S::activeModel), field("tokenBudget", &S::tokenBudget),
                      field("tokenWarning", &S::tokenWarning)};
  }
};
SessionsState sessionsState(const store::SessionStore& sessions);

// "history": whether undo and redo have somewhere to go.
struct HistoryState {
  static constexpr std::string_view kName = "history";
  bool canUndo = false;
  bool canRedo = false;
  static constexpr auto fields() {
    return std::tuple{field("canUndo", &HistoryState::canUndo),
                      field("canRedo", &HistoryState::canRedo)};
  }
};
HistoryState historyState(const store::History& history);

// One atom of the active session as the page sees it: x and y are the position of record;
// the card's values derived from the atom alone come with it (ui/atom_card.h), `expandable`
// being canExpand before the canvas's hasChildren is known.
struct AtomView {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> parent_id;
  std::string session_id;
  std::int64_t timestamp = 0;
  bool noise = false;
  std::int64_t depth = 0;
  bool children_parsed = false;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> color;
  bool relevant = false;
  bool unstructured = false;
  std::string displayTitle;
  bool hasDistinctBody = false;
  bool expandable = false;
  static constexpr auto fields() {
    using A = AtomView;
    return std::tuple{field("id", &A::id),
                      field("title", &A::title),
                      field("body", &A::body),
                      field("parent_id", &A::parent_id),
                      field("session_id", &A::session_id),
                      field("timestamp", &A::timestamp),
                      field("noise", &A::noise),
                      field("depth", &A::depth),
                      field("children_parsed", &A::children_parsed),
                      field("x", &A::x),
                      field("y", &A::y),
                      field("color", &A::color),
                      field("relevant", &A::relevant),
                      field("unstructured", &A::unstructured),
                      field("displayTitle", &A::displayTitle),
                      field("hasDistinctBody", &A::hasDistinctBody),
                      field("expandable", &A::expandable)};
  }
};

struct AtomRow {
  store::AtomPtr atom;
  std::optional<store::Position> position;
  const std::string& id() const { return atom->id; }
  // Atoms are immutable values: the same pointer is the same atom.
  bool operator==(const AtomRow& other) const {
    return atom == other.atom && position == other.position;
  }
  AtomView item() const;
};

// "atoms": the atoms of the active session, in the store's order.
struct AtomsCollection {
  static constexpr std::string_view kName = "atoms";
  using Row = AtomRow;
};
std::vector<AtomRow> activeSessionAtoms(const store::AtomStore& atoms,
                                        const store::SessionStore& sessions);

// "skia": the links of the active session and the atom picked first in link mode.
struct LinksState {
  static constexpr std::string_view kName = "skia";
  std::vector<store::SkiaLink> sessionLinks;
  std::optional<std::string> linkSourceId;
  static constexpr auto fields() {
    return std::tuple{field("sessionLinks", &LinksState::sessionLinks),
                      field("linkSourceId", &LinksState::linkSourceId)};
  }
};
LinksState linksState(const store::LinkStore& links);

// "view": the view state the canvas and the cards share (ui/view_state.h); the id sets
// sorted, so that equal sets publish equal lists.
struct ViewStateView {
  static constexpr std::string_view kName = "view";
  std::optional<std::string> activeAtomId;
  std::optional<std::string> expandedAtomId;
  std::optional<std::string> headAtomId;
  std::vector<std::string> collapsedAtomIds;
  std::vector<std::string> clusterAtomIds;
  std::optional<std::string> insertingAtomId;
  std::optional<LightningTarget> lightningTarget;
  bool skiaActive = false;
  static constexpr auto fields() {
    using V = ViewStateView;
    return std::tuple{field("activeAtomId", &V::activeAtomId),
                      field("expandedAtomId", &V::expandedAtomId),
                      field("headAtomId", &V::headAtomId),
                      field("collapsedAtomIds", &V::collapsedAtomIds),
                      field("clusterAtomIds", &V::clusterAtomIds),
                      field("insertingAtomId", &V::insertingAtomId),
                      field("lightningTarget", &V::lightningTarget),
                      field("skiaActive", &V::skiaActive)};
  }
};
ViewStateView viewStateView(const ViewState& view);

// "expansions": the atoms being expanded or retried, and the one whose new children the
// canvas lays out next.
struct ExpansionsState {
  static constexpr std::string_view kName = "expansions";
  std::vector<std::string> deepParsingIds;
  std::vector<std::string> retryingIds;
  std::optional<std::string> lastDeepParseParentId;
  static constexpr auto fields() {
    using E = ExpansionsState;
    return std::tuple{field("deepParsingIds", &E::deepParsingIds),
                      field("retryingIds", &E::retryingIds),
                      field("lastDeepParseParentId", &E::lastDeepParseParentId)};
  }
};
ExpansionsState expansionsState(const store::Expansions& expansions);

// One copied subtree as the clipboard list shows it.
struct ClipEntryView {
  std::string rootTitle;
  std::int64_t atomCount = 0;
  std::int64_t timestamp = 0;
  static constexpr auto fields() {
    return std::tuple{field("rootTitle", &ClipEntryView::rootTitle),
                      field("atomCount", &ClipEntryView::atomCount),
                      field("timestamp", &ClipEntryView::timestamp)};
  }
};

// "clipboard": the copied subtrees, newest last, and the one armed for a drop.
struct ClipboardState {
  static constexpr std::string_view kName = "clipboard";
  std::vector<ClipEntryView> entries;
  std::optional<std::int64_t> pendingDropIndex;
  static constexpr auto fields() {
    return std::tuple{field("entries", &ClipboardState::entries),
                      field("pendingDropIndex", &ClipboardState::pendingDropIndex)};
  }
};
ClipboardState clipboardState(const store::Clipboard& clipboard);

template <>
struct JsonFields<model::Settings> {
  static constexpr auto get() {
    using S = model::Settings;
    return std::tuple{field("defaultModel", &S::defaultModel),
                      field("tokenBudget", &S::tokenBudget),
                      field("noiseDefault", &S::noiseDefault),
                      field("accurateNoise", &S::accurateNoise),
                      field("parserProvider", &S::parserProvider),
                      field("parserModel", &S::parserModel),
                      field("parserMode", &S::parserMode),
                      field("claudeChatModel", &S::claudeChatModel),
                      field("gptChatModel", &S::gptChatModel),
                      field("geminiChatModel", &S::geminiChatModel),
                      field("ollamaChatModel", &S::ollamaChatModel),
                      field("forceTouch", &S::forceTouch),
                      field("showButtonLabels", &S::showButtonLabels),
                      field("syntacticDeep", &S::syntacticDeep),
                      field("showMedia", &S::showMedia),
                      field("previewDescription", &S::previewDescription)};
  }
};

// "settings": the settings record, field by field (never the provider keys).
struct SettingsState : model::Settings {
  static constexpr std::string_view kName = "settings";
};

template <>
struct JsonFields<SettingsState> {
  static constexpr auto get() { return JsonFields<model::Settings>::get(); }
};

// "usage": the token counters, all-time and since this start.
struct UsageState {
  static constexpr std::string_view kName = "usage";
  model::UsageCounters lifetime;
  model::UsageCounters sinceStart;
  static constexpr auto fields() {
    return std::tuple{field("lifetime", &UsageState::lifetime),
                      field("sinceStart", &UsageState::sinceStart)};
  }
};
UsageState usageState(const model::UsageStore& usage);

// "search": the search box's text and what was found for it.
struct SearchState {
  static constexpr std::string_view kName = "search";
  std::string query;
  std::vector<store::SearchGroup> results;
  bool searching = false;
  bool nothingFound = false;
  static constexpr auto fields() {
    using S = SearchState;
    return std::tuple{field("query", &S::query), field("results", &S::results),
                      field("searching", &S::searching), field("nothingFound", &S::nothingFound)};
  }
};
SearchState searchState(const store::SearchStore& search);

using CoreStores =
    std::tuple<SessionsState, HistoryState, AtomsCollection, LinksState, ViewStateView,
               ExpansionsState, ClipboardState, SettingsState, UsageState, SearchState>;

}  // namespace ui
