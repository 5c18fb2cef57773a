/*
 * Turns typed text into debounced searches, keeps a selected index over the hits and opens a hit
 * in its session. setText leads to startSearch, which runs the search store; the store's
 * notification comes back through followResults, which updates the selection and notifies in turn,
 * and publish hands state() to the page. Raising round_ makes a search that still sleeps give up.
 * Hits are addressed by one running index across the groups, so state(), hits() and openHit() must
 * walk the results in the same order.
 */
#include "ui/search_box.h"

#include <algorithm>
#include <utility>

#include "base/runtime.h"
#include "store/database.h"

namespace ui {
namespace {

constexpr const char* kSearchLabel = "[korvi:search] search";

}  // namespace

std::optional<SearchKey> searchKey(const std::string& key) {
  if (key == "ArrowDown") return SearchKey::kNext;
  if (key == "ArrowUp") return SearchKey::kPrevious;
  if (key == "Enter") return SearchKey::kOpen;
  if (key == "Escape") return SearchKey::kClose;
  return std::nullopt;
}

std::optional<std::int64_t> moveSelection(std::optional<std::int64_t> selected, int step,
                                          std::int64_t count) {
  // Without hits the clamp's upper bound would be -1, below its lower one, which std::clamp does
  // not allow. With 3 hits, index 5 and step -1 give 4, held to 2.
  if (count <= 0) return std::nullopt;
  if (!selected) return 0;
  return std::clamp<std::int64_t>(*selected + step, 0, count - 1);
}

SearchBox::SearchBox(Workspace& workspace, HistoryPanel& history, App& app)
    : workspace_(workspace),
      history_(history),
      app_(app),
      results_(workspace.search.subscribe([this] { followResults(); })),
      searchKey_(app.searchRequested().subscribe([this] { open(); })) {}

std::vector<const store::SearchHit*> SearchBox::hits() const {
  std::vector<const store::SearchHit*> list;
  for (const auto& group : workspace_.search.results()) {
    for (const auto& hit : group.hits) list.push_back(&hit);
  }
  return list;
}

SearchBoxState SearchBox::state() const {
  const store::SearchStore& search = workspace_.search;
  SearchBoxState state{
      .open = open_,
      .text = text_,
      .groups = {},
      .selected = selected_,
      .searching = waiting_ || search.searching(),
      .nothingFound = !waiting_ && search.nothingFound() && search.query() == text_,
      .focusRequest = focusRequest_};
  // Not restarted per group: groups of 2 and 1 hits get the indices 0, 1 and 2.
  std::int64_t index = 0;
  for (const auto& group : search.results()) {
    SearchBoxGroup row{
        group.session_id, group.session_title, sessionDate(group.session_updated_at), {}};
    for (const auto& hit : group.hits)
      row.hits.push_back({hit.atom_id, hit.title, hit.snippet, index++});
    state.groups.push_back(std::move(row));
  }
  return state;
}

void SearchBox::followResults() {
  // The store also notifies when its results are the same, as when a search begins; the comparison
  // then keeps the selection the arrows have made. New results select the first hit, or none if
  // empty.
  if (workspace_.search.results() != seen_) {
    seen_ = workspace_.search.results();
    selected_ = moveSelection(std::nullopt, 0, static_cast<std::int64_t>(hits().size()));
  }
  notify();
}

void SearchBox::startSearch(bool now) {
  const std::uint64_t round = ++round_;
  // Text without a word answers at once (no results), so the list never lingers.
  waiting_ = !now && !store::searchExpression(text_).empty();
  if (!waiting_) {
    searches_.start(workspace_.search.search(text_), kSearchLabel);
    return;
  }
  // The lambda captures nothing and takes parameters instead: a coroutine's frame keeps its
  // parameters, while captures would die with the temporary closure before the sleep ends. box is
  // a reference, so the box must outlive the task.
  searches_.start(
      [](SearchBox& box, std::uint64_t round, std::string text) -> base::Task<void> {
        co_await base::sleepFor(kSearchDebounce);
        // Typing t, then ti, starts rounds 1 and 2; when the first wakes it finds round_ at 2 and
        // ends without a query.
        if (round != box.round_) co_return;
        box.waiting_ = false;
        co_await box.workspace_.search.search(std::move(text));
      }(*this, round, text_),
      kSearchLabel);
}

void SearchBox::open() {
  thread_.check("open");
  ++focusRequest_;
  if (!open_) {
    open_ = true;
    if (!text_.empty()) startSearch(true);
  }
  notify();
}

// Keeps the text, selection and results for a later open(), and leaves the notice to the caller.
void SearchBox::hide() {
  open_ = false;
  ++round_;
  waiting_ = false;
}

void SearchBox::close() {
  thread_.check("close");
  // The box's own fields are reset before the store is cleared, so that subscribers told by that
  // notice see the closed box complete.
  hide();
  text_.clear();
  selected_.reset();
  seen_.clear();
  workspace_.search.clear();  // notifies, and the box with it
}

void SearchBox::setText(std::string text) {
  thread_.check("setText");
  // A change sent before the box closed arrives after it: the text went with the box.
  if (!open_) return;
  text_ = std::move(text);
  startSearch(false);
  notify();
}

void SearchBox::move(int step) {
  thread_.check("move");
  selected_ = moveSelection(selected_, step, static_cast<std::int64_t>(hits().size()));
  notify();
}

base::Task<void> SearchBox::openSelected() {
  thread_.check("openSelected");
  if (waiting_ || workspace_.search.searching()) {
    // Enter typed before the text's results arrived: the best hit for that text, not one
    // of the list still shown for an earlier text.
    ++round_;
    waiting_ = false;
    co_await workspace_.search.search(text_);
    // The box may have been closed during the wait, and then nothing is to open.
    if (!open_) co_return;
  }
  if (selected_) co_await openHit(*selected_);
}

base::Task<void> SearchBox::openHit(std::int64_t index) {
  thread_.check("openHit");
  std::int64_t at = 0;
  std::string sessionId;
  std::string atomId;
  for (const auto& group : workspace_.search.results()) {
    for (const auto& hit : group.hits) {
      if (at++ != index) continue;
      // Copied, since the results may change while the session opens below. If no hit matches, as
      // with a negative index, both ids stay empty.
      sessionId = group.session_id;
      atomId = hit.atom_id;
    }
  }
  if (atomId.empty()) co_return;
  selected_ = index;
  hide();
  notify();
  co_await history_.openSession(sessionId);
  // A session that failed to open says so in the history panel; an atom deleted since the
  // search found it has no card to show.
  if (workspace_.sessions.activeSessionId() != sessionId) co_return;
  const store::AtomPtr atom = workspace_.atoms.find(atomId);
  if (!atom || atom->session_id != sessionId) co_return;
  if (atom->noise) app_.showNoise();
  workspace_.view.reveal(atomId);
}

base::Task<void> SearchBox::keyDown(std::string key) {
  thread_.check("keyDown");
  const auto action = searchKey(key);
  if (!open_ || !action) co_return;
  switch (*action) {
    case SearchKey::kNext:
      move(1);
      break;
    case SearchKey::kPrevious:
      move(-1);
      break;
    case SearchKey::kOpen:
      co_await openSelected();
      break;
    case SearchKey::kClose:
      close();
      break;
  }
}

base::Task<void> SearchBox::idle() {
  co_await searches_.idle();
}

void SearchBox::registerCommands(CommandBridge& bridge) {
  bridge.handle<OpenSearchBoxCommand>([this](NoArgs) { open(); });
  bridge.handle<CloseSearchBoxCommand>([this](NoArgs) { close(); });
  bridge.handle<SetSearchTextCommand>(
      [this](SetSearchTextCommand::Args args) { setText(std::move(args.text)); });
  bridge.handle<SearchBoxKeyCommand>(
      [this](SearchBoxKeyCommand::Args args) { return keyDown(std::move(args.key)); });
  bridge.handle<OpenSearchHitCommand>(
      [this](OpenSearchHitCommand::Args args) { return openHit(args.index); });
}

void SearchBox::publish(Publisher& publisher) {
  // state() reads both the box and the search store, so both are given as sources.
  publisher.publish<SearchBoxState>({this, &workspace_.search}, [this] { return state(); });
}

}  // namespace ui
