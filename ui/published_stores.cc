/*
 * Builds the plain records the page mirrors from the live stores. The builders only read and keep
 * nothing between calls, so a call gives the state of that moment. Atoms take two steps:
 * activeSessionAtoms gathers light rows of pointer and position, and AtomRow::item copies an
 * atom's text only once a row is to be sent.
 */
#include "ui/published_stores.h"

#include <algorithm>

#include "ui/atom_card.h"

namespace ui {
namespace {

// An unordered_set may iterate equal contents in different orders, and the publisher compares the
// encoded lists in order. Sorting turns both {b, a} and {a, b} into [a, b], so an unchanged set
// isn't sent again.
std::vector<std::string> sorted(const std::unordered_set<std::string>& ids) {
  std::vector<std::string> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

SessionsState sessionsState(const store::SessionStore& sessions) {
  return {.sortedSessions = sessions.sortedSessions(),
          .activeSessionId = sessions.activeSessionId(),
          .activeModel = sessions.activeModel(),
          .tokenBudget = sessions.tokenBudget(),
          .tokenWarning = sessions.tokenWarning()};
}

HistoryState historyState(const store::History& history) {
  return {.canUndo = history.canUndo(), .canRedo = history.canRedo()};
}

AtomView AtomRow::item() const {
  const model::Atom& a = *atom;
  AtomView view{.id = a.id,
                .title = a.title,
                .body = a.body,
                .parent_id = a.parent_id,
                .session_id = a.session_id,
                .timestamp = a.timestamp,
                .noise = a.noise,
                .depth = a.depth,
                .children_parsed = a.children_parsed,
                .x = a.x,
                .y = a.y,
                .color = a.color,
                .relevant = a.relevant,
                .unstructured = a.unstructured,
                .displayTitle = displayTitle(a.title),
                .hasDistinctBody = hasDistinctBody(a),
                .expandable = canExpand(a, false)};
  // The store's position wins over the atom's own: with x 10 in the atom and 40 in the position,
  // 40 is sent. Without a position the atom's x and y stand, empty or not.
  if (position) {
    view.x = position->x;
    view.y = position->y;
  }
  return view;
}

std::vector<AtomRow> activeSessionAtoms(const store::AtomStore& atoms,
                                        const store::SessionStore& sessions) {
  std::vector<AtomRow> rows;
  const auto& active = sessions.activeSessionId();
  // Without an active session there are no rows, so the next patch removes those the page still
  // holds.
  if (!active) return rows;
  const auto& positions = atoms.positions();
  rows.reserve(atoms.atoms().size());
  for (const store::AtomPtr& atom : atoms.atoms()) {
    if (atom->session_id != *active) continue;
    // The position is copied into the row, so a later move makes the new row differ from the one
    // last sent even though the atom pointer is the same.
    auto at = positions.find(atom->id);
    rows.push_back(
        {atom, at == positions.end() ? std::nullopt : std::optional<store::Position>(at->second)});
  }
  return rows;
}

LinksState linksState(const store::LinkStore& links) {
  return {.sessionLinks = links.sessionLinks(), .linkSourceId = links.linkSourceId()};
}

ViewStateView viewStateView(const ViewState& view) {
  return {.activeAtomId = view.activeAtomId(),
          .expandedAtomId = view.expandedAtomId(),
          .headAtomId = view.headAtomId(),
          .collapsedAtomIds = sorted(view.collapsedAtomIds()),
          .clusterAtomIds = sorted(view.clusterAtomIds()),
          .insertingAtomId = view.insertingAtomId(),
          .lightningTarget = view.lightningTarget(),
          .skiaActive = view.skiaActive()};
}

ExpansionsState expansionsState(const store::Expansions& expansions) {
  return {.deepParsingIds = sorted(expansions.deepParsingIds()),
          .retryingIds = sorted(expansions.retryingIds()),
          .lastDeepParseParentId = expansions.lastDeepParseParentId()};
}

ClipboardState clipboardState(const store::Clipboard& clipboard) {
  ClipboardState state;
  for (const store::ClipEntry& entry : clipboard.entries()) {
    state.entries.push_back({.rootTitle = entry.rootTitle,
                             .atomCount = static_cast<std::int64_t>(entry.atoms.size()),
                             .timestamp = entry.timestamp});
  }
  // Tests for presence, not value: index 0 is published as 0, and with nothing armed the field
  // stays empty. The loop above keeps the store's order, so the index fits the published entries.
  if (auto index = clipboard.pendingDropIndex())
    state.pendingDropIndex = static_cast<std::int64_t>(*index);
  return state;
}

UsageState usageState(const model::UsageStore& usage) {
  return {.lifetime = usage.lifetime(), .sinceStart = usage.sinceStart()};
}

SearchState searchState(const store::SearchStore& search) {
  return {.query = search.query(),
          .results = search.results(),
          .searching = search.searching(),
          .nothingFound = search.nothingFound()};
}

}  // namespace ui
