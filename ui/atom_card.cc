/*
 * Keeps the passing state of the atom cards on the canvas, such as edit texts and open menus,
 * carries out what the user does on a card and builds what the page is sent about them. Commands
 * enter through registerCommands(), act on stores shared with the rest of the workspace and hand
 * most of their asynchronous parts to startWork(), so that idle() can wait for them. Changes to
 * the card state go through change() or retain(), which notify, and publish() rebuilds the page's
 * state when one of its sources changes. The view holds at most one expanded card, and media is
 * looked up for that card alone.
 */
#include "ui/atom_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "base/regex.h"
#include "base/runtime.h"
#include "base/utf8.h"
#include "ui/app.h"
#include "ui/canvas_lists.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/publisher.h"
#include "ui/workspace.h"

namespace ui {
namespace {

// state() returns this for a card without an entry, and change() erases an entry that becomes
// equal to it, so having no entry and having the default state mean the same.
const CardState kFreshCard{};
// A constant that openCardMedia() can return by reference when there is no media to show.
const CardMedia kNoMedia{};

// ---- colours -------------------------------------------------------------------------

bool allHex(std::string_view digits) {
  // The parameter is unsigned char because isxdigit() is undefined for negative values, which a
  // plain char can hold. Empty input gives true, so callers must check the length themselves.
  return std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string hexByte(double value) {
  // Rounds halves up: 127.5 becomes 128 and is written as "80". The clamp to 0..255 keeps the
  // result at two digits, which is all that out has room for besides the terminator.
  const long rounded = std::lround(std::floor(std::clamp(value, 0.0, 255.0) + 0.5));
  char out[3];
  std::snprintf(out, sizeof out, "%02lx", rounded);
  return out;
}

const base::Regex& rgbPattern() {
  // Built once, on first use. The pattern does not ask for a closing parenthesis, so the alpha of
  // an rgba() colour is simply not read; negative numbers and percentages do not match.
  static const base::Regex pattern(
      R"(^rgba?\((\d+(?:\.\d+)?|\.\d+),\s*(\d+(?:\.\d+)?|\.\d+),\s*(\d+(?:\.\d+)?|\.\d+))");
  return pattern;
}

}  // namespace

// ---- what a card shows ---------------------------------------------------------------

std::string displayTitle(std::string_view title) {
  // The limit counts UTF-16 units, as JavaScript's string length does, not bytes. The ellipsis is
  // added after the cut, so a shortened title is one unit longer than the limit.
  if (base::utf16Length(title) <= kTitleLimit) return std::string(title);
  return std::string(base::truncateUtf16(title, kTitleLimit)) + "…";
}

bool hasDistinctBody(const model::Atom& atom) {
  // Both sides are trimmed, so a body of " Tides " under the title "Tides" does not count as a
  // body of its own.
  const std::string_view body = base::trimJs(atom.body);
  return !body.empty() && body != base::trimJs(atom.title);
}

bool canExpand(const model::Atom& atom, bool hasChildren) {
  // There must be raw content that has not been parsed yet. An unstructured atom is left out
  // because its popup has its own mode, with retry and keep as the operations for it.
  return !atom.raw_content.empty() && !atom.children_parsed && !hasChildren && !atom.unstructured;
}

// Brings a CSS colour to the form "#rrggbb", which fadedColor() needs, and drops any alpha:
// "#abcd" gives "#aabbcc" and "#11223344" gives "#112233". Colour names and other forms give
// std::nullopt.
std::optional<std::string> hexColor(std::string_view color) {
  if (!color.empty() && color.front() == '#') {
    const std::string_view digits = color.substr(1);
    if (!allHex(digits)) return std::nullopt;
    if (digits.size() == 6) return std::string(color);
    if (digits.size() == 8) return std::string(color.substr(0, 7));
    if (digits.size() == 3 || digits.size() == 4) {
      std::string out = "#";
      // Doubles each of the first three digits, so "f80" becomes "ff8800"; the fourth digit of the
      // short form is the alpha and is left out.
      for (char c : digits.substr(0, 3)) out.append(2, c);
      return out;
    }
    return std::nullopt;
  }
  const auto match = rgbPattern().search(color);
  if (!match) return std::nullopt;
  std::string out = "#";
  for (std::size_t group = 1; group <= 3; ++group) {
    // Groups 1 to 3 are the red, green and blue channels: "rgb(255, 127.5, 0)" becomes "#ff8000".
    out += hexByte(std::stod(std::string(match->group(color, group))));
  }
  return out;
}

// Expects exactly the form hexColor() returns: the channels are read at offsets 1, 3 and 5, and
// stoi() throws on anything that is not a number.
std::string fadedColor(std::string_view hex, int level) {
  const auto channel = [&](std::size_t at) {
    return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16);
  };
  // Each level keeps 72% of the opacity of the one above: level 1 gives 0.72 and level 2 gives
  // 0.52. From level 7 on, where the power would be 0.10, the lower bound of 0.12 applies, so deep
  // descendants stay visible.
  const double alpha = std::max(0.12, std::pow(0.72, level));
  char out[48];
  std::snprintf(out, sizeof out, "rgba(%d,%d,%d,%.2f)", channel(1), channel(3), channel(5), alpha);
  return out;
}

// The order decides which mode wins when several flags are set: an open editor comes before
// everything, and an unstructured atom shows neither the insert menu nor the delete question.
PopupMode popupMode(const CardState& state, bool unstructured) {
  if (state.editing) return PopupMode::kEditing;
  if (unstructured) return PopupMode::kUnstructured;
  if (state.insertMenuOpen) return PopupMode::kInsert;
  if (state.confirmDelete) return PopupMode::kConfirmDelete;
  return PopupMode::kActions;
}

std::string_view popupModeName(PopupMode mode) {
  switch (mode) {
    case PopupMode::kEditing:
      return "editing";
    case PopupMode::kUnstructured:
      return "unstructured";
    case PopupMode::kInsert:
      return "insert";
    case PopupMode::kConfirmDelete:
      return "confirmDelete";
    case PopupMode::kActions:
      // Leaves the switch for the return below, which also covers a value outside the enumeration.
      // Without a default case, compilers can warn when a new mode is not handled.
      break;
  }
  return "actions";
}

// ---- the cards -----------------------------------------------------------------------

AtomCards::AtomCards(Stores stores)
    : view_(stores.view),
      atoms_(stores.atoms),
      expansions_(stores.expansions),
      links_(stores.links),
      clipboard_(stores.clipboard),
      sessions_(stores.sessions),
      settings_(stores.settings),
      includeNoise_(std::move(stores.includeNoise)),
      settingsChanges_(stores.settingsChanges) {
  // Any of these stores can take a card off the canvas, so each of their changes asks for a check
  // of which card states are still needed.
  auto changed = [this] { scheduleRetain(); };
  subscriptions_.push_back(atoms_.subscribe(changed));
  subscriptions_.push_back(sessions_.subscribe(changed));
  subscriptions_.push_back(view_.subscribe(changed));
}

// A posted retain holds self_ only weakly, but it may have locked it already; clearing the pointer
// inside makes such a callback stop as well.
AtomCards::~AtomCards() {
  *self_ = nullptr;
}

// The reference points into states_ or to the shared default, so it must not be used after the
// card's state changes or across a suspension.
const CardState& AtomCards::state(const std::string& id) const {
  auto found = states_.find(id);
  return found == states_.end() ? kFreshCard : found->second;
}

template <typename Change>
void AtomCards::change(const std::string& id, Change change) {
  // Works on a copy, so that a change without effect can be recognised and causes no notification.
  // Inside this function the name change means the parameter, not the method.
  CardState next = state(id);
  change(next);
  if (next == state(id)) return;
  if (next == kFreshCard) {
    // Keeps states_ limited to cards that differ from the default, which lets scheduleRetain()
    // return early when it is empty.
    states_.erase(id);
  } else {
    states_[id] = std::move(next);
  }
  notify();
}

// Forgets the state of every card not in shown, edit texts included, and notifies only if
// something was removed.
void AtomCards::retain(const std::unordered_set<std::string>& shown) {
  thread_.check("retain");
  const auto before = states_.size();
  std::erase_if(states_, [&](const auto& entry) { return !shown.contains(entry.first); });
  if (states_.size() != before) notify();
}

// Derives the lists from the current session, noise filter, head and collapsed atoms; a card that
// these leave out of shownAtoms loses its state at the next retain.
std::unordered_set<std::string> AtomCards::shownIds() const {
  const CanvasLists lists = deriveCanvasLists({.atoms = atoms_.atoms(),
                                               .activeSessionId = sessions_.activeSessionId(),
                                               .includeNoise = includeNoise_(),
                                               .headAtomId = view_.headAtomId(),
                                               .collapsedAtomIds = view_.collapsedAtomIds()});
  std::unordered_set<std::string> out;
  for (const auto& atom : lists.shownAtoms) out.insert(atom->id);
  return out;
}

void AtomCards::scheduleRetain() {
  // Nearly always no card keeps a state, and then there is nothing to forget.
  if (states_.empty() || retainScheduled_) return;
  // A burst of store changes results in a single derivation, because further requests return early
  // until the posted one has run.
  retainScheduled_ = true;
  base::post([self = std::weak_ptr<AtomCards*>(self_)] {
    auto alive = self.lock();
    if (!alive || !*alive) return;
    AtomCards& cards = **alive;
    // Reset before retain(), whose notification may lead to new store changes that need a check of
    // their own.
    cards.retainScheduled_ = false;
    // The states may have been emptied while the callback was waiting, and then the derivation
    // would be wasted.
    if (!cards.states_.empty()) cards.retain(cards.shownIds());
  });
}

void AtomCards::closeCard(const std::string& id) {
  // Compares first, so that an operation on one card does not close another that happens to be
  // open.
  if (view_.expandedAtomId() == id) view_.setExpanded(std::nullopt);
}

void AtomCards::startWork(base::Task<void> work, std::string label) {
  work_.start(std::move(work), std::move(label));
}

base::Task<void> AtomCards::idle() {
  co_await work_.idle();
  co_await atoms_.idle();
  // A paste's or an expansion's writes may have started more work meanwhile.
  co_await work_.idle();
}

// ---- the click -----------------------------------------------------------------------

void AtomCards::click(const std::string& id) {
  // The same click has three meanings, tried in this order: finish a pending paste, pick an end of
  // a link, or activate and open the card. A pending paste therefore wins even while links are
  // being picked.
  thread_.check("click");
  if (const auto& entry = clipboard_.pendingDropIndex()) {
    dropOn(id, *entry);
    return;
  }
  if (view_.skiaActive()) {
    pickLinkEnd(id);
    return;
  }
  view_.setActive(id);
  view_.setExpanded(id);
}

// The entry index is taken by value, because cancelDrop() at the end ends the pending drop it was
// read from.
void AtomCards::dropOn(const std::string& id, std::size_t entry) {
  // Without a session there is nowhere to paste; drop mode stays on.
  const auto& session = sessions_.activeSessionId();
  if (!session) return;
  std::vector<model::Atom> pasted = clipboard_.pasteAsChild(entry, id, *session);
  if (!pasted.empty())
    startWork(atoms_.addAndSaveAtoms(std::move(pasted)), "[korvi:db] saveAtoms paste");
  // Drop mode ends even when the paste produced no atoms; only a missing session keeps it on.
  clipboard_.cancelDrop();
}

void AtomCards::pickLinkEnd(const std::string& id) {
  // The first click sets the source and the second, on another card, creates the link. Clicking
  // the source again gives the choice up without a link.
  const auto& source = links_.linkSourceId();
  if (!source) {
    links_.setLinkSource(id);
    return;
  }
  if (*source != id) {
    if (const auto& session = sessions_.activeSessionId()) {
      startWork(links_.createLink(*source, id, *session), "[korvi:skia] createLink");
    }
  }
  // Comes last, since source refers to the value held by the links store and is still read above.
  // It also runs when there is no session and so no link.
  links_.setLinkSource(std::nullopt);
}

// ---- expanding -----------------------------------------------------------------------

void AtomCards::expand(const std::string& id) {
  thread_.check("expand");
  // Modes other than the two named here, including text that is no known mode, take the deep
  // parse.
  const base::Choice<model::ParserMode>& mode = settings_.parserMode;
  if (mode == model::ParserMode::kAi) {
    startWork(expansions_.expandAtomMarkdown(id), "[korvi:parse] expandAtomMarkdown");
  } else if (mode == model::ParserMode::kSyntactic) {
    startWork(expansions_.expandAtomHtml(id), "[korvi:parse] expandAtomHtml");
  } else {
    startWork(expansions_.deepParseAtom(id), "[korvi:parse] deepParseAtom");
  }
  // The card closes at once, without waiting for the expansion that was just started.
  closeCard(id);
}

void AtomCards::deepSearch(const std::string& id) {
  thread_.check("deepSearch");
  // Only the syntactic mode is explored by the view; all other modes, the AI mode among them, use
  // the semantic exploration, unlike in expand().
  if (settings_.parserMode == model::ParserMode::kSyntactic) {
    startWork(view_.exploreSyntactic(id), "[korvi:parse] exploreSyntactic");
  } else {
    startWork(expansions_.exploreSemantic(id), "[korvi:parse] exploreSemantic");
  }
  closeCard(id);
}

void AtomCards::retryUnstructured(const std::string& id) {
  thread_.check("retryUnstructured");
  // The card stays open during the retry, whereas keepAsIs() settles the matter and closes it.
  startWork(expansions_.retryUnstructured(id), "[korvi:parse] retryUnstructured");
}

void AtomCards::keepAsIs(const std::string& id) {
  thread_.check("keepAsIs");
  expansions_.dismissUnstructured(id);
  closeCard(id);
}

// ---- head, relevance, colours --------------------------------------------------------

void AtomCards::toggleHead(const std::string& id) {
  thread_.check("toggleHead");
  // Works as a switch: on the current head it clears the head and leaves the card open, on any
  // other card it sets the head and closes the card.
  if (view_.headAtomId() == id) {
    view_.clearHead();
    return;
  }
  view_.setHead(id);
  closeCard(id);
}

void AtomCards::toggleRelevant(const std::string& id) {
  thread_.check("toggleRelevant");
  atoms_.toggleRelevant(id);
  closeCard(id);
}

void AtomCards::togglePalette(const std::string& id) {
  thread_.check("togglePalette");
  change(id, [](CardState& s) { s.paletteOpen = !s.paletteOpen; });
}

// Passing std::nullopt takes the atom's colour away. The card stays open; only its palette is put
// away.
void AtomCards::setColor(const std::string& id, std::optional<std::string> color) {
  thread_.check("setColor");
  atoms_.setAtomColor(id, std::move(color));
  // Pushed after the change, since a snapshot records the state that a later redo has to bring
  // back.
  atoms_.pushSnapshot();
  change(id, [](CardState& s) { s.paletteOpen = false; });
}

// Gives every descendant the colour of this atom, fainter with each level, and leaves the atom
// itself alone. If it has no colour, or one that hexColor() cannot read, the descendants lose
// theirs.
void AtomCards::propagateColor(const std::string& id) {
  thread_.check("propagateColor");
  const store::AtomPtr atom = atoms_.find(id);
  if (!atom) return;
  const std::optional<std::string> hex = atom->color ? hexColor(*atom->color) : std::nullopt;

  // Indexed once, so the walk does not search all atoms for each parent. It holds copies of the
  // ids, which stay valid while setAtomColor() changes the store.
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& a : atoms_.atoms()) {
    if (a->parent_id) children[*a->parent_id].push_back(a->id);
  }
  // Depth first, children in store order; each atom once, whatever the parent ids say.
  std::unordered_set<std::string> seen{id};
  std::vector<std::pair<std::string, int>> stack;
  auto pushChildren = [&](const std::string& parent, int level) {
    auto found = children.find(parent);
    if (found == children.end()) return;
    // Pushed in reverse because the stack returns the last one first: for the children a, b the
    // order pushed is b, a, and a is painted first.
    for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
      if (!seen.contains(*child)) stack.emplace_back(*child, level);
    }
  };
  pushChildren(id, 1);
  while (!stack.empty()) {
    auto [next, level] = std::move(stack.back());
    stack.pop_back();
    // The check before pushing is not enough when the same id is waiting on the stack twice; this
    // one keeps the second from being painted again and ends any cycle.
    if (!seen.insert(next).second) continue;
    atoms_.setAtomColor(next, hex ? std::optional(fadedColor(*hex, level)) : std::nullopt);
    pushChildren(next, level + 1);
  }
  // Taken once after the walk rather than for each atom, so the finished colouring of all
  // descendants is recorded together.
  atoms_.pushSnapshot();
}

// ---- editing -------------------------------------------------------------------------

void AtomCards::startEditing(const std::string& id) {
  thread_.check("startEditing");
  const store::AtomPtr atom = atoms_.find(id);
  if (!atom) return;
  // Puts copies of the atom's texts into the card state, so typing does not touch the atom until
  // saveEdit(). Any earlier draft of this card is overwritten.
  change(id, [&](CardState& s) {
    s.editTitle = atom->title;
    s.editBody = atom->body;
    s.editing = true;
  });
}

// Stores the draft whether or not the editor is open; it neither opens the editor nor writes to
// the atom.
void AtomCards::setEditTexts(const std::string& id, std::string title, std::string body) {
  thread_.check("setEditTexts");
  change(id, [&](CardState& s) {
    s.editTitle = std::move(title);
    s.editBody = std::move(body);
  });
}

void AtomCards::toggleEditFullscreen(const std::string& id) {
  thread_.check("toggleEditFullscreen");
  change(id, [](CardState& s) { s.editFullscreen = !s.editFullscreen; });
}

base::Task<void> AtomCards::saveEdit(std::string id, std::string title, std::string body) {
  // The page sends its latest texts along with the save, so they replace the stored draft before
  // the other overload reads it.
  setEditTexts(id, std::move(title), std::move(body));
  co_await saveEdit(std::move(id));
}

// The id is taken by value because the coroutine suspends; a reference to the caller's string
// could be gone when endEditing() needs it.
base::Task<void> AtomCards::saveEdit(std::string id) {
  thread_.check("saveEdit");
  // This reference is used only before the suspension. The trimmed texts are strings of their own,
  // since the card's entry may change or disappear while the write is running.
  const CardState& editor = state(id);
  std::string title(base::trimJs(editor.editTitle));
  std::string body(base::trimJs(editor.editBody));
  // A title that is empty after trimming saves nothing, the body included, but the editor still
  // closes and the draft is dropped.
  if (!title.empty()) {
    std::exception_ptr failure;
    try {
      co_await atoms_.commitAtomEdit(id, std::move(title), std::move(body));
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed write is logged and not passed on to the caller, and the editor closes just as
    // after a success.
    if (failure) base::logFailure("[korvi:db] saveAtoms", base::describe(failure));
  }
  endEditing(id);
}

void AtomCards::cancelEdit(const std::string& id) {
  thread_.check("cancelEdit");
  endEditing(id);
}

// With the flags off and the texts empty, a card without an open menu or palette equals the
// default state, so change() removes its entry.
void AtomCards::endEditing(const std::string& id) {
  // The texts go too: the next start takes the atom's own again.
  change(id, [](CardState& s) {
    s.editing = false;
    s.editFullscreen = false;
    s.editTitle.clear();
    s.editBody.clear();
  });
}

void AtomCards::cardShown(const std::string& id) {
  thread_.check("cardShown");
  // Only the card of the atom that was just inserted opens its editor by itself; for other cards
  // being shown has no effect here.
  if (view_.insertingAtomId() != id) return;
  // Cleared before editing starts, so that the same card does not reopen its editor when it is
  // shown again later.
  view_.clearInsertingAtomId();
  startEditing(id);
}

// ---- inserting -----------------------------------------------------------------------

void AtomCards::openInsertMenu(const std::string& id) {
  thread_.check("openInsertMenu");
  change(id, [](CardState& s) { s.insertMenuOpen = true; });
}

void AtomCards::cancelInsert(const std::string& id) {
  thread_.check("cancelInsert");
  change(id, [](CardState& s) { s.insertMenuOpen = false; });
}

void AtomCards::insertAbove(const std::string& id) {
  insert(id, &ViewState::insertAtomAbove);
}

void AtomCards::insertChild(const std::string& id) {
  insert(id, &ViewState::insertAtomChild);
}

void AtomCards::intercalate(const std::string& id) {
  insert(id, &ViewState::intercalateAtom);
}

// Shared by the three insert operations, which differ only in the view method passed in. The menu
// and the card of the existing atom are put away before the new atom appears.
void AtomCards::insert(const std::string& id, void (ViewState::*operation)(const std::string&)) {
  thread_.check("insert");
  cancelInsert(id);
  closeCard(id);
  (view_.*operation)(id);
}

// ---- copying, deleting, closing ------------------------------------------------------

void AtomCards::requestDelete(const std::string& id, bool hasChildren) {
  thread_.check("requestDelete");
  // With children the user first has to choose between deleteKeepChain() and deleteAll(), so this
  // only sets the flag that popupMode() turns into the question.
  if (hasChildren) {
    change(id, [](CardState& s) { s.confirmDelete = true; });
  } else {
    view_.deleteAtomWithDescendants(id);
  }
}

void AtomCards::cancelDelete(const std::string& id) {
  thread_.check("cancelDelete");
  change(id, [](CardState& s) { s.confirmDelete = false; });
}

void AtomCards::deleteKeepChain(const std::string& id) {
  thread_.check("deleteKeepChain");
  // The delete question is not reset here: once the atom is off the canvas, the scheduled retain
  // drops the state of its card.
  view_.deleteAtomKeepChain(id);
}

void AtomCards::deleteAll(const std::string& id) {
  thread_.check("deleteAll");
  view_.deleteAtomWithDescendants(id);
}

void AtomCards::copy(const std::string& id) {
  thread_.check("copy");
  clipboard_.copy(id);
  closeCard(id);
}

void AtomCards::close(const std::string& id) {
  thread_.check("close");
  // Closing during an edit saves nothing; it only turns off the editor, the menus and the palette
  // of this card.
  change(id, [](CardState& s) {
    s.editing = false;
    s.confirmDelete = false;
    s.insertMenuOpen = false;
    s.paletteOpen = false;
  });
  closeCard(id);
}

// ---- media ---------------------------------------------------------------------------

const CardMedia& AtomCards::openCardMedia() {
  // Runs each time the state is published, so it keeps the last inputs and looks media up again
  // only when one that matters has changed.
  const auto& open = view_.expandedAtomId();
  const store::AtomPtr atom = open && settings_.showMedia ? atoms_.find(*open) : nullptr;
  if (!atom) {
    // Earlier inputs mean that a search may still be running for a card no longer shown; it is
    // cancelled once, and later calls skip this.
    if (mediaInputs_) findPageMedia(nullptr, std::nullopt);
    mediaInputs_.reset();
    media_ = {};
    return kNoMedia;
  }
  const store::Session* session = sessions_.activeSession();
  MediaInputs inputs{
      atom, session ? session->url : std::nullopt,
      settings_.parserMode == model::ParserMode::kSyntactic && !atom->raw_content.empty()};
  // Compares contents rather than pointers: atoms are immutable, so any edit, even of a colour,
  // brings a new object, and that alone must not restart the search.
  const bool same = mediaInputs_ && mediaInputs_->atom->id == atom->id &&
                    mediaInputs_->url == inputs.url && mediaInputs_->pageMedia == inputs.pageMedia;
  // Page media depends on the raw content and body media on the body, so editing the body does not
  // repeat the page search.
  const bool samePage = same && mediaInputs_->atom->raw_content == atom->raw_content;
  const bool sameBody = same && mediaInputs_->atom->body == atom->body;
  if (!samePage) {
    // Cleared before the search starts, so that the media of the previous card does not appear
    // under the new one while it runs.
    media_.page.clear();
    findPageMedia(inputs.pageMedia ? atom : nullptr, inputs.url);
  }
  if (!sameBody) media_.body = bodyMedia(atom->body);
  // Stored last, because the comparisons above still need the previous inputs.
  mediaInputs_ = std::move(inputs);
  return media_;
}

void AtomCards::findPageMedia(store::AtomPtr atom, std::optional<std::string> url) {
  // A null atom means that no page media is wanted, so a running search is cancelled and none is
  // started.
  if (!atom) {
    pageSearch_.cancel();
    return;
  }
  // The lambda captures nothing on purpose: it is gone before the coroutine resumes, while its
  // parameters live on in the coroutine's frame.
  auto found = [](AtomCards& cards,
                  base::Task<std::optional<std::vector<MediaItem>>> search) -> base::Task<void> {
    auto items = co_await std::move(search);
    // No result differs from an empty list: it leaves the media as it is and sends no
    // notification.
    if (!items) co_return;
    cards.media_.page = std::move(*items);
    // The notification leads back to openCardMedia(), which finds the same inputs and returns the
    // cached media, so no second search starts.
    cards.notify();
  };
  // The raw content is shared with the atom, which is immutable, not copied.
  std::shared_ptr<const std::string> html(atom, &atom->raw_content);
  startWork(found(*this, pageSearch_.find(std::move(html), std::move(url))),
            "[korvi:media] extractPageMedia");
}

// ---- what the page is sent -----------------------------------------------------------

namespace {

// Registers the command C of an operation that takes the card alone.
template <typename C>
void handleCardOperation(CommandBridge& bridge, AtomCards& cards,
                         void (AtomCards::*operation)(const std::string&)) {
  // The handler keeps a reference to cards, which must therefore live as long as the bridge can
  // call it.
  bridge.handle<C>(
      [&cards, operation](const typename C::Args& args) { (cards.*operation)(args.id); });
}

std::vector<MediaItemView> mediaViews(const std::vector<MediaItem>& items) {
  std::vector<MediaItemView> out;
  out.reserve(items.size());
  for (const MediaItem& item : items) {
    out.push_back({.type = std::string(mediaTypeName(item.type)),
                   .url = item.url,
                   .alt = item.alt,
                   .text = item.text,
                   .og = item.og,
                   .glyph = std::string(mediaGlyph(item.type)),
                   .label = mediaLabel(item)});
  }
  return out;
}

}  // namespace

ShadowView AtomCards::shadow() const {
  // The list of ids has two readings. With an active atom, allBut is set and ids names the atoms
  // that stay lit; otherwise ids names the ones in shadow. If A and B of A to D are visible, the
  // first case sends A, B and the second C, D.
  ShadowView out;
  if (!view_.skiaActive()) return out;
  const std::vector<store::AtomPtr> visible = view_.visibleAtoms();
  if (view_.activeAtomId()) {
    out.allBut = true;
    for (const auto& atom : visible) out.ids.push_back(atom->id);
    return out;
  }
  // With no active atom every atom is lit but noise; only the active session's matter.
  std::unordered_set<std::string> lit;
  for (const auto& atom : visible) lit.insert(atom->id);
  const auto& session = sessions_.activeSessionId();
  for (const auto& atom : atoms_.atoms()) {
    // Without an active session the comparison is false for every atom, so nothing is listed.
    if (atom->session_id == session && !lit.contains(atom->id)) out.ids.push_back(atom->id);
  }
  return out;
}

CardsState AtomCards::published() {
  // Not const, because asking for the media can update the cache and start or cancel a search.
  CardsState out;
  out.shadow = shadow();
  const auto& open = view_.expandedAtomId();
  // An expanded id whose atom has been deleted gives null here and is treated as no open card.
  const store::AtomPtr atom = open ? atoms_.find(*open) : nullptr;
  if (!atom) {
    openCardMedia();  // lets a search for a card no longer open go
    return out;
  }
  const CardState& card = state(atom->id);
  const CardMedia& media = openCardMedia();
  out.open = OpenCardView{.id = atom->id,
                          .mode = std::string(popupModeName(popupMode(card, atom->unstructured))),
                          .paletteOpen = card.paletteOpen,
                          .editFullscreen = card.editFullscreen,
                          .editTitle = card.editTitle,
                          .editBody = card.editBody,
                          .pageMedia = mediaViews(media.page),
                          .bodyImages = mediaViews(media.body.images),
                          .bodyLinks = mediaViews(media.body.links)};
  return out;
}

void AtomCards::publish(Publisher& publisher) {
  // Lists the sources whose changes rebuild the state. If published() comes to read another store,
  // that store must be added here or the page will show old values.
  publisher.publish<CardsState>({this, &view_, &atoms_, &sessions_, &settingsChanges_},
                                [this] { return published(); });
}

void AtomCards::registerCommands(CommandBridge& bridge) {
  // The operations that take the card alone.
  handleCardOperation<CardClickCommand>(bridge, *this, &AtomCards::click);
  handleCardOperation<CardShownCommand>(bridge, *this, &AtomCards::cardShown);
  handleCardOperation<CardExpandCommand>(bridge, *this, &AtomCards::expand);
  handleCardOperation<CardDeepSearchCommand>(bridge, *this, &AtomCards::deepSearch);
  handleCardOperation<CardToggleHeadCommand>(bridge, *this, &AtomCards::toggleHead);
  handleCardOperation<CardToggleRelevantCommand>(bridge, *this, &AtomCards::toggleRelevant);
  handleCardOperation<CardTogglePaletteCommand>(bridge, *this, &AtomCards::togglePalette);
  handleCardOperation<CardPropagateColorCommand>(bridge, *this, &AtomCards::propagateColor);
  handleCardOperation<CardStartEditingCommand>(bridge, *this, &AtomCards::startEditing);
  handleCardOperation<CardToggleEditFullscreenCommand>(bridge, *this,
                                                       &AtomCards::toggleEditFullscreen);
  handleCardOperation<CardCancelEditCommand>(bridge, *this, &AtomCards::cancelEdit);
  handleCardOperation<CardOpenInsertMenuCommand>(bridge, *this, &AtomCards::openInsertMenu);
  handleCardOperation<CardCancelInsertCommand>(bridge, *this, &AtomCards::cancelInsert);
  handleCardOperation<CardInsertAboveCommand>(bridge, *this, &AtomCards::insertAbove);
  handleCardOperation<CardInsertChildCommand>(bridge, *this, &AtomCards::insertChild);
  handleCardOperation<CardIntercalateCommand>(bridge, *this, &AtomCards::intercalate);
  handleCardOperation<CardCancelDeleteCommand>(bridge, *this, &AtomCards::cancelDelete);
  handleCardOperation<CardDeleteKeepChainCommand>(bridge, *this, &AtomCards::deleteKeepChain);
  handleCardOperation<CardDeleteAllCommand>(bridge, *this, &AtomCards::deleteAll);
  handleCardOperation<CardCopyCommand>(bridge, *this, &AtomCards::copy);
  handleCardOperation<CardCloseCommand>(bridge, *this, &AtomCards::close);
  handleCardOperation<CardRetryUnstructuredCommand>(bridge, *this, &AtomCards::retryUnstructured);
  handleCardOperation<CardKeepAsIsCommand>(bridge, *this, &AtomCards::keepAsIs);

  bridge.handle<CardSetColorCommand>(
      [this](CardSetColorCommand::Args args) { setColor(args.id, std::move(args.color)); });
  bridge.handle<CardSetEditTextsCommand>([this](CardEditTexts args) {
    setEditTexts(args.id, std::move(args.title), std::move(args.body));
  });
  // The save is returned to the bridge as a task instead of being handed to startWork() like an
  // expansion or a paste.
  bridge.handle<CardSaveEditCommand>([this](CardEditTexts args) {
    return saveEdit(std::move(args.id), std::move(args.title), std::move(args.body));
  });
  bridge.handle<CardRequestDeleteCommand>([this](const CardRequestDeleteCommand::Args& args) {
    requestDelete(args.id, args.hasChildren);
  });
}

// The noise flag is passed as a function, so each derivation reads the current value. It keeps a
// reference to app, which must outlive the cards.
AtomCards::Stores cardStores(Core& core, Workspace& workspace, const App& app) {
  return {.view = workspace.view,
          .atoms = workspace.atoms,
          .expansions = workspace.expansions,
          .links = workspace.links,
          .clipboard = workspace.clipboard,
          .sessions = workspace.sessions,
          .settings = core.settings().settings(),
          .settingsChanges = core.settings(),
          .includeNoise = [&app] { return app.includeNoise(); }};
}

}  // namespace ui
