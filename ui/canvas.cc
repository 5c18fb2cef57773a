/*
 * Keeps what the canvas draws in step with the stores, and turns the page's pointer, wheel, link
 * and paste operations into store writes and surface calls. A store change posts one pass, in
 * which update() derives the lists, frame, lines and head bar afresh, react() compares the stores
 * with the values last seen, and listeners are then notified. Scrolls, fits and re-layouts that
 * depend on drawn cards run as coroutines that wait for surface_.drawn() and refresh before they
 * read geometry. A drag lives only in drag_ until its release writes the new positions to the atom
 * store.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "ui/canvas_relayout.h"

namespace ui {

// The view's head, inserting, lightning and reveal values are taken as already seen, so react()
// scrolls or flashes only for values that change after construction.
Canvas::Canvas(CanvasStores stores, CanvasSurface& surface)
    : stores_(stores),
      surface_(surface),
      head_(stores.view.headAtomId()),
      inserting_(stores.view.insertingAtomId()),
      lightning_(stores.view.lightningTarget()),
      reveal_(stores.view.revealTarget()) {
  auto changed = [this] { schedule(); };
  subscriptions_.push_back(stores_.sessions.subscribe(changed));
  subscriptions_.push_back(stores_.links.subscribe(changed));
  subscriptions_.push_back(stores_.atoms.subscribe(changed));
  subscriptions_.push_back(stores_.expansions.subscribe(changed));
  subscriptions_.push_back(stores_.view.subscribe(changed));
  subscriptions_.push_back(stores_.settingsChanges.subscribe(changed));
  // The first pass needs no store change; it is posted, so it does not run inside the constructor.
  schedule();
}

// Posted callbacks and long-press timers hold their own share of this flag, so they can still read
// it after the canvas is gone and stop before touching a member.
Canvas::~Canvas() {
  *alive_ = false;
}

void Canvas::setShellFlags(ShellFlags flags) {
  thread_.check("setShellFlags");
  if (flags == flags_) return;
  flags_ = flags;
  schedule();
}

// ---- following the stores ------------------------------------------------------------

void Canvas::schedule() {
  // Many changes before the posted pass runs cost one pass: the first posts it and the rest return
  // here.
  if (scheduled_) return;
  scheduled_ = true;
  base::post([this, alive = alive_] {
    // Calls refresh() and not update(), so the callback does nothing when an operation has already
    // brought the canvas up to date in the meantime.
    if (*alive) refresh();
  });
}

// Runs the pending pass at once instead of waiting for the posted one. Operations call it before
// using lists_ or frame_, which otherwise lag behind the stores.
void Canvas::refresh() {
  if (scheduled_) update();
}

void Canvas::update() {
  // Cleared before any work, so that a store change made during this pass posts another one
  // instead of being lost.
  scheduled_ = false;
  const FieldFrame before = frame_;
  lists_ = deriveCanvasLists({stores_.atoms.atoms(), stores_.sessions.activeSessionId(),
                              flags_.includeNoise, stores_.view.headAtomId(),
                              stores_.view.collapsedAtomIds()});
  const auto& positions = stores_.atoms.positions();
  // The frame covers the session's atoms, while the lines below join only the shown ones. It must
  // be computed first because both kinds of line and the head bar are placed in it.
  frame_ = fieldFrame(lists_.sessionAtoms, positions);
  parentLines_ = ui::parentLines(lists_.shownAtoms, positions, heights_, frame_);
  linkLines_.clear();
  if (stores_.view.skiaActive()) {
    linkLines_ =
        ui::linkLines(stores_.links.sessionLinks(), lists_.shownAtoms, positions, heights_, frame_);
  }
  headBar_.reset();
  if (const auto& head = lists_.head) {
    std::vector<std::string> titles;
    for (const auto& ancestor : stores_.view.breadcrumb()) titles.push_back(ancestor->title);
    headBar_ = ui::headBar(stores_.atoms.position(*head), titles, frame_);
  }
  // A rubber band starts at the link's source card, so its free end means nothing once the source
  // is cleared.
  if (!stores_.links.linkSourceId()) rubberBandEnd_.reset();
  if (popover_) {
    const auto links = stores_.links.sessionLinks();
    const bool known = std::any_of(links.begin(), links.end(), [&](const store::SkiaLink& l) {
      return l.id == popover_->linkId;
    });
    // The popover goes when its link is no longer among the session's links, for instance after a
    // deletion or a change of session.
    if (!known) popover_.reset();
  }
  followMedia();
  // Comes after every derived value is set, because the reactions use the new frame_ and lists_;
  // listeners are told last and so see the finished state.
  react(before);
  notify();
}

// Chooses the page whose media are listed: the raw content of the active session's first atom
// without a parent, in semantic mode with media shown. If that atom has no raw content there is no
// source, and later root atoms are not tried.
void Canvas::followMedia() {
  store::AtomPtr source;
  std::optional<std::string> base;
  const store::Session* session = stores_.sessions.activeSession();
  if (session && stores_.settings.parserMode == model::ParserMode::kSemantic &&
      stores_.settings.showMedia) {
    for (const auto& atom : stores_.atoms.atoms()) {
      if (atom->session_id != session->id || atom->parent_id) continue;
      if (!atom->raw_content.empty()) source = atom;
      break;
    }
    base = session->url;
  }
  // Read once per change of the page or its address, not at every update (an edit of the
  // atom's title keeps its page).
  const bool samePage =
      source == mediaSource_ || (source && mediaSource_ && source->id == mediaSource_->id &&
                                 source->raw_content == mediaSource_->raw_content);
  // Replaced even when the page is the same, so that the next comparison is against the current
  // atom object and not an outdated one.
  mediaSource_ = source;
  if (samePage && base == mediaBase_) return;
  mediaBase_ = base;
  // The old page's media are dropped before the search starts, so they are not shown beside the
  // new page while it runs.
  media_.clear();
  if (!source) {
    mediaSearch_.cancel();
    return;
  }
  // The pointer given to find() addresses raw_content but shares ownership of the whole atom, so
  // the text outlives a replacement of mediaSource_ without being copied.
  deferred_.start(
      [](Canvas& canvas,
         base::Task<std::optional<std::vector<MediaItem>>> search) -> base::Task<void> {
        auto items = co_await std::move(search);
        if (!items) co_return;
        canvas.media_ = std::move(*items);
        canvas.notify();
      }(*this, mediaSearch_.find(std::shared_ptr<const std::string>(source, &source->raw_content),
                                 base)),
      "[korvi:canvas] media");
}

// Each branch records the new value before it acts, so one change causes one reaction. The order
// matters: a new session arms the first fit, the fit starts next, and a reveal can then wait for
// it.
void Canvas::react(const FieldFrame& before) {
  if (stores_.sessions.activeSessionId() != session_) {
    session_ = stores_.sessions.activeSessionId();
    zoom_ = 1;
    firstFitPending_ = true;
    // The new session's first atoms are fitted however many the last one showed.
    shownCount_ = 0;
    afterDrawing([this](const Viewport&) { surface_.scrollTo(openingScroll(frame_, 1), false); },
                 "[korvi:canvas] open session");
  } else if (before.originX != frame_.originX || before.originY != frame_.originY) {
    // Cards are drawn at (position + origin) * zoom, so a moved origin displaces every card: 100
    // units at zoom 0.5 make 50 pixels. The scroll is adjusted for that shift. A new session skips
    // this, as it gets an opening scroll of its own.
    surface_.scrollBy(originShift(before, frame_, zoom_));
  }

  if (lists_.shownAtoms.size() != shownCount_) {
    shownCount_ = lists_.shownAtoms.size();
    if (shownCount_ > 0 && firstFitPending_) {
      firstFitPending_ = false;
      // Kept in fits_, apart from deferred_, so that the reveal below can wait for fits without
      // waiting for itself.
      fits_.start(
          [](Canvas& canvas) -> base::Task<void> {
            co_await canvas.surface_.drawn();
            co_await canvas.fitView();
          }(*this),
          "[korvi:canvas] first fit");
    }
  }

  if (stores_.view.headAtomId() != head_) {
    head_ = stores_.view.headAtomId();
    if (head_ && stores_.atoms.position(*head_)) {
      afterDrawing(
          [this, id = *head_](const Viewport& view) {
            // Looked up again because the atom may have been moved or removed while the drawing
            // was awaited.
            if (auto p = stores_.atoms.position(id)) {
              surface_.scrollTo(headScroll(*p, frame_, zoom_, view.size.width), true);
            }
          },
          "[korvi:canvas] head scroll");
    }
  }

  if (stores_.view.insertingAtomId() != inserting_) {
    inserting_ = stores_.view.insertingAtomId();
    if (inserting_ && stores_.atoms.position(*inserting_)) {
      afterDrawing(
          [this, id = *inserting_](const Viewport& view) {
            if (auto p = stores_.atoms.position(id)) {
              surface_.scrollTo(insertedScroll(*p, frame_, zoom_, view.size), true);
            }
          },
          "[korvi:canvas] inserted atom scroll");
    }
  }

  // A revealed card flashes once it has been scrolled to, not while it is out of view.
  const auto& reveal = stores_.view.revealTarget();
  // Worked out before reveal_ is updated below, since the lightning branch needs to know whether a
  // reveal is arriving in the same pass.
  const bool newReveal = reveal != reveal_;
  if (stores_.view.lightningTarget() != lightning_) {
    lightning_ = stores_.view.lightningTarget();
    // With a new reveal of the same atom the flash is left to the reveal's coroutine, after its
    // scroll. Lightning on any other atom flashes now.
    if (lightning_ && !(newReveal && reveal && reveal->atomId == lightning_->atomId)) {
      flashChain(lightning_->atomId);
    }
  }

  // After the first fit above: a card revealed in a session just opened is scrolled to once
  // that session's fit has put the field in place.
  if (newReveal) {
    reveal_ = reveal;
    if (reveal_) {
      // If the session's atoms have not appeared yet, a fit started later would move the field
      // away from the revealed card. A fit already started is awaited instead.
      firstFitPending_ = false;
      deferred_.start(
          [](Canvas& canvas, std::string id) -> base::Task<void> {
            co_await canvas.fits_.idle();
            const Viewport view = co_await canvas.surface_.drawn();
            canvas.refresh();
            auto p = canvas.stores_.atoms.position(id);
            if (!p) co_return;
            // At once: the flash that follows must find the card in view.
            canvas.surface_.scrollTo(insertedScroll(*p, canvas.frame_, canvas.zoom_, view.size),
                                     false);
            // Checked again after the waits: the lightning may have been cleared or moved to
            // another atom.
            if (canvas.lightning_ && canvas.lightning_->atomId == id) canvas.flashChain(id);
          }(*this, reveal_->atomId),
          "[korvi:canvas] reveal scroll");
    }
  }

  // Once relayout() clears the parent id, a later pass records the empty value here, which lets a
  // second deep parse of the same atom count as a change.
  if (stores_.expansions.lastDeepParseParentId() != relayoutParent_) {
    relayoutParent_ = stores_.expansions.lastDeepParseParentId();
    if (relayoutParent_) deferred_.start(relayout(*relayoutParent_), "[korvi:canvas] relayout");
  }
}

void Canvas::flashChain(const std::string& atomId) {
  std::vector<std::string> chain;
  for (const auto& ancestor : stores_.atoms.getAncestors(atomId)) chain.push_back(ancestor->id);
  chain.push_back(atomId);
  surface_.flash(flashSchedule(chain));
}

void Canvas::afterDrawing(std::function<void(const Viewport&)> work, std::string label) {
  // The canvas and the work are passed as parameters because a coroutine keeps those in its frame,
  // whereas captures would end with the temporary lambda at the first suspension.
  deferred_.start(
      [](Canvas& canvas, std::function<void(const Viewport&)> then) -> base::Task<void> {
        const Viewport view = co_await canvas.surface_.drawn();
        canvas.refresh();
        then(view);
      }(*this, std::move(work)),
      std::move(label));
}

// Waits for the drawing and refreshes, so the children are laid out from current positions and the
// card heights known by then. The id is taken by value because it is needed after the wait.
base::Task<void> Canvas::relayout(std::string parentId) {
  co_await surface_.drawn();
  refresh();
  auto updates = relayoutChildren({parentId, stores_.atoms.atoms(), stores_.atoms.positions(),
                                   stores_.view.clusterAtomIds(), heights_});
  if (!updates.empty()) stores_.atoms.setPositionsBatch(std::move(updates));
  // A later expansion may have named another atom meanwhile; its own re-layout clears that.
  if (stores_.expansions.lastDeepParseParentId() == parentId) {
    stores_.expansions.clearLastDeepParseParentId();
  }
}

base::Task<void> Canvas::idle() {
  // Fits are awaited first, because a fit's refresh can start deferred work, which the second wait
  // then covers.
  co_await fits_.idle();
  co_await deferred_.idle();
}

// ---- state ---------------------------------------------------------------------------

std::optional<Segment> Canvas::rubberBand() const {
  const auto& source = stores_.links.linkSourceId();
  if (!source || !rubberBandEnd_) return std::nullopt;
  // A card whose height has not been reported passes no height, leaving that case to cardCentre().
  auto height = heights_.find(*source);
  return Segment{
      cardCentre(positionOr0(stores_.atoms.positions(), *source),
                 height == heights_.end() ? std::nullopt : std::optional<double>(height->second),
                 frame_),
      *rubberBandEnd_};
}

bool Canvas::showsField() const {
  return !lists_.shownAtoms.empty() || flags_.isLoading;
}

// Not the opposite of showsField(): with no shown atoms, no loading and the input thinking, both
// are false.
bool Canvas::showsEmptyState() const {
  return lists_.shownAtoms.empty() && !flags_.isLoading && !flags_.isInputThinking;
}

// ---- operations the page calls -------------------------------------------------------

void Canvas::opened() {
  thread_.check("opened");
  refresh();
  surface_.scrollTo(openingScroll(frame_, zoom_), false);
}

void Canvas::setCardHeights(const HeightMap& measured) {
  thread_.check("setCardHeights");
  bool changed = false;
  for (const auto& [id, height] : measured) {
    // Merges the report into the known heights: cards it does not name keep theirs. With a=120
    // held, a report of a=120 and b=80 adds b and schedules one pass; repeating it schedules none.
    auto [at, added] = heights_.try_emplace(id, height);
    if (added || at->second != height) {
      at->second = height;
      changed = true;
    }
  }
  if (changed) schedule();
}

// Changes only the zoom and does not scroll the surface; the change is returned to the caller.
// Without a change from wheelZoom() nothing is notified.
std::optional<ZoomChange> Canvas::wheel(double deltaY, Point pointerInView, Point scroll) {
  thread_.check("wheel");
  auto change = wheelZoom(zoom_, deltaY, pointerInView, scroll);
  if (!change) return std::nullopt;
  zoom_ = change->zoom;
  notify();
  return change;
}

base::Task<void> Canvas::fitView() {
  thread_.check("fitView");
  refresh();
  // With nothing to fit, the zoom stays as it is.
  if (!fitBox(lists_.sessionAtoms, lists_.depth, stores_.atoms.positions())) co_return;
  zoom_ = kFitZoom;
  // Notified before the wait, so that listeners have the new zoom when the drawing is awaited and
  // the viewport read.
  notify();
  const Viewport view = co_await surface_.drawn();
  refresh();
  // The box of the atoms as they are once drawn.
  if (auto box = fitBox(lists_.sessionAtoms, lists_.depth, stores_.atoms.positions())) {
    surface_.scrollTo(fitScroll(*box, frame_, view.size), false);
  }
}

void Canvas::backgroundClick() {
  thread_.check("backgroundClick");
  stores_.view.setExpanded(std::nullopt);
  stores_.clipboard.cancelDrop();
  if (!stores_.view.skiaActive()) return;
  stores_.links.setLinkSource(std::nullopt);
  rubberBandEnd_.reset();
  // While a head is set, the active atom is left alone.
  if (!stores_.view.headAtomId()) stores_.view.setActive(std::nullopt);
  // rubberBandEnd_ belongs to no store, so its reset needs a pass scheduled here to reach the
  // listeners.
  schedule();
}

// ---- dragging ------------------------------------------------------------------------

void Canvas::pressCard(const std::string& atomId, Point pointerInView, Point scroll,
                       PointerKind kind, bool shift) {
  thread_.check("pressCard");
  refresh();
  // Zero means that no long press is pending; a timer left from an earlier press then finds that
  // its number no longer matches.
  longPress_ = 0;
  const store::Position at = positionOr0(stores_.atoms.positions(), atomId);
  // The grab offset is taken in the refreshed frame and kept for the whole drag, so later
  // positions are measured from the point where the card was held.
  drag_ = CardDrag{atomId, pointerInView, grabOffset(pointerInView, scroll, at, frame_, zoom_),
                   false,  false,         {},
                   at};
  if (kind == PointerKind::kMouse) {
    if (shift) {
      drag_->subtree = true;
      // The subtree is collected once, at the grab, and releaseDrag() moves this same set.
      drag_->members = subtreeMembers(atomId, lists_.sessionAtoms, stores_.atoms.positions());
      surface_.vibrate(kGroupDragVibrationMs);
    }
  } else {
    startLongPress();
  }
  notify();
}

void Canvas::startLongPress() {
  // Numbers are not reused, so a timer recognises its own press: if press 4 is broken off and
  // press 5 begins, timer 4 wakes, sees 5 and stops.
  longPress_ = ++longPresses_;
  deferred_.start(
      [](Canvas& canvas, std::uint64_t number, std::shared_ptr<bool> alive) -> base::Task<void> {
        co_await base::sleepFor(std::chrono::milliseconds(kLongPressMs));
        // The flag must be tested first, since the canvas may have been destroyed during the
        // sleep.
        if (!*alive || canvas.longPress_ != number || !canvas.drag_) co_return;
        canvas.longPress_ = 0;
        canvas.refresh();
        CardDrag& drag = *canvas.drag_;
        drag.subtree = true;
        drag.members = subtreeMembers(drag.atomId, canvas.lists_.sessionAtoms,
                                      canvas.stores_.atoms.positions());
        canvas.surface_.vibrate(kGroupDragVibrationMs);
        canvas.notify();
      }(*this, longPress_, alive_),
      "[korvi:canvas] long press");
}

std::optional<DragStep> Canvas::pointerMove(Point pointerInView, Point scroll) {
  thread_.check("pointerMove");
  refresh();
  // The rubber band follows the pointer whether or not a card is being dragged.
  if (stores_.links.linkSourceId()) {
    rubberBandEnd_ = rubberBandEnd(pointerInView, scroll, zoom_);
    notify();
  }
  if (!drag_) return std::nullopt;
  if (longPress_ && breaksLongPress(drag_->start, pointerInView)) longPress_ = 0;
  // Until the threshold is passed the card stays at its starting position. Once passed, moved
  // remains true even if the pointer comes back to where it started.
  if (!drag_->moved) {
    if (!passesDragThreshold(drag_->start, pointerInView)) return DragStep{false, drag_->position};
    drag_->moved = true;
    notify();
  }
  // No store write and no notification for each step: the caller gets the position back, and the
  // store learns of it on release.
  drag_->position = dragPosition(pointerInView, scroll, drag_->grab, frame_, zoom_);
  return DragStep{true, drag_->position};
}

bool Canvas::releaseDrag(std::optional<Point> pointerInView, Point scroll) {
  thread_.check("releaseDrag");
  // Takes in the release point first, so that the drop uses it; without a point the card drops at
  // the last position reached.
  if (pointerInView && drag_) pointerMove(*pointerInView, scroll);
  longPress_ = 0;
  if (!drag_) return false;
  const CardDrag drag = std::move(*drag_);
  // The drag is ended before the store writes and the refresh, so listeners they reach do not see
  // it as still going on.
  drag_.reset();
  if (!stores_.links.linkSourceId()) rubberBandEnd_.reset();
  // The atom may have been removed from the store during the drag; then nothing is written.
  if (drag.moved && stores_.atoms.find(drag.atomId)) {
    auto updates = dropPositions(drag.atomId, drag.position, drag.members);
    if (drag.subtree) {
      // Undo is kept to its last 50 snapshots: one per atom would make a subtree of more
      // than that impossible to put back, and would push out everything done before it.
      stores_.atoms.setPositionsBatch(std::move(updates));
    } else {
      // Relies on dropPositions() returning the dragged card's entry first, even when there are no
      // other members.
      stores_.atoms.setPosition(updates.front().id, updates.front().x, updates.front().y);
    }
    // The lines follow the dropped cards in the same turn as the positions.
    refresh();
  }
  notify();
  return drag.moved;
}

// ---- the link popover ----------------------------------------------------------------

void Canvas::openLinkPopover(const std::string& linkId, Point clickInWindow, double windowWidth) {
  thread_.check("openLinkPopover");
  const auto links = stores_.links.sessionLinks();
  auto link = std::find_if(links.begin(), links.end(),
                           [&](const store::SkiaLink& l) { return l.id == linkId; });
  // An unknown link leaves a popover that is already open unchanged.
  if (link == links.end()) return;
  popover_ =
      LinkPopover{linkId, popoverPlace(clickInWindow, windowWidth), link->note.value_or(""), false};
  notify();
}

void Canvas::editLinkNote() {
  thread_.check("editLinkNote");
  if (!popover_) return;
  popover_->editing = true;
  notify();
}

base::Task<void> Canvas::saveLinkNote(std::string text) {
  thread_.check("saveLinkNote");
  if (!popover_) co_return;
  // Copied because the popover may be closed or opened on another link while the store is saving;
  // the check after the wait compares against this id.
  const std::string linkId = popover_->linkId;
  co_await stores_.links.updateLinkNote(linkId, std::move(text));
  if (!popover_ || popover_->linkId != linkId) co_return;
  // The note is read back from the store, so the popover shows what the store holds and not merely
  // the text passed in.
  for (const auto& link : stores_.links.sessionLinks()) {
    if (link.id == linkId) popover_->note = link.note.value_or("");
  }
  popover_->editing = false;
  notify();
}

base::Task<void> Canvas::deleteLink() {
  thread_.check("deleteLink");
  if (!popover_) co_return;
  const std::string linkId = popover_->linkId;
  co_await stores_.links.deleteLink(linkId);
  // A pass during the wait may already have closed the popover because its link was gone, or the
  // user may have opened another link's.
  if (popover_ && popover_->linkId == linkId) closeLinkPopover();
}

void Canvas::closeLinkPopover() {
  thread_.check("closeLinkPopover");
  if (!popover_) return;
  popover_.reset();
  notify();
}

// ---- paste and the blank atom ---------------------------------------------------------

base::Task<void> Canvas::pasteAtCenter(std::size_t index, Viewport view) {
  thread_.check("pasteAtCenter");
  refresh();
  const auto& session = stores_.sessions.activeSessionId();
  if (!session) co_return;
  // Turns the middle of the view into field coordinates by undoing scroll, zoom and origin. With
  // scroll 300, width 800, zoom 0.5 and origin 200, the result is (300 + 400) / 0.5 - 200 = 1200.
  const double cx = (view.scroll.x + view.size.width / 2) / zoom_ - frame_.originX;
  const double cy = (view.scroll.y + view.size.height / 2) / zoom_ - frame_.originY;
  auto pasted = stores_.clipboard.buildPasteAtoms(index, *session, cx, cy);
  if (pasted.empty()) co_return;
  try {
    co_await stores_.atoms.addAndSaveAtoms(std::move(pasted));
  } catch (...) {
    // A failed save is logged and ends here; the caller's task completes normally.
    base::logFailure("[korvi:db] saveAtoms paste", base::describe(std::current_exception()));
  }
}

base::Task<void> Canvas::createBlankAtom() {
  thread_.check("createBlankAtom");
  if (!stores_.sessions.activeSessionId()) {
    store::SessionOptions options;
    options.origin = store::SessionOrigin::kInternal;
    options.parserMode = model::ParserMode::kManual;
    stores_.sessions.createSession(kBlankSessionTitle, std::move(options));
    co_await surface_.drawn();
  }
  // Read after the wait, as the active session may have changed or gone by then.
  const store::Session* active = stores_.sessions.activeSession();
  if (!active) co_return;
  // A copy, because the store's session could change or disappear while the save is awaited.
  const store::Session session = *active;
  std::exception_ptr failure;
  try {
    co_await stores_.db.saveSession(session);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    base::logFailure("[korvi:db] saveSession", base::describe(failure));
    // The session is saved before its atom; if that fails, no atom is inserted into a session the
    // database does not hold.
    co_return;
  }
  try {
    co_await stores_.view.insertRootAtom(session.id);
  } catch (...) {
    base::logFailure("[korvi:db] saveAtoms", base::describe(std::current_exception()));
  }
}

}  // namespace ui
