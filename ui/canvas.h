// The canvas's view logic: the state of the workspace field (zoom, the pending first fit,
// the card heights the page measured, a card drag, the rubber band, the link popover),
// what it derives from the stores (the shown atoms, the field, the lines, the head bar),
// how it answers the stores' changes (scrolls on opening a session and on an origin move,
// the first fit, the smooth scrolls to a new head, an inserted atom or a revealed one, the
// flash of a chain, the re-layout after an expansion) and the operations the page calls (wheel,
// fit, drag, background click, paste, blank atom, popover).
//
// The page that draws the canvas is reached through CanvasSurface: the canvas asks it to
// scroll, to flash, to vibrate, and waits on it for a drawing. The page scrolls, pans,
// measures cards and moves their DOM nodes; every number it needs comes from here.
//
// Derived state follows the stores once per turn of the interface loop: a change of any
// store schedules one update, which re-derives, reacts and notifies once, so that a drop
// of 200 cards (200 position changes) costs one derivation. Operations called by the page
// first bring the derived state up to date.
//
// The stores and the surface must outlive the canvas, and the canvas every task it
// started (idle() waits for them). Interface thread only (checked at every mutator).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "base/write_chain.h"
#include "model/settings.h"
#include "store/atom_store.h"
#include "store/clipboard.h"
#include "store/database.h"
#include "store/expansion.h"
#include "store/link_store.h"
#include "store/session_store.h"
#include "ui/canvas_geometry.h"
#include "ui/canvas_lists.h"
#include "ui/page_media.h"
#include "ui/view_state.h"

namespace ui {

inline constexpr const char* kBlankSessionTitle = "New session";

struct Viewport {
  Point scroll;
  Size size;
  bool operator==(const Viewport&) const = default;
};

// What the canvas asks of the page that draws it.
class CanvasSurface {
 public:
  // Completes once the page has drawn the canvas's present state and one display frame has
  // passed (so drawn cards have their heights), with the view as it then is.
  virtual base::Task<Viewport> drawn() = 0;
  // Scrolls the view to `scroll`, at once or smoothly.
  virtual void scrollTo(Point scroll, bool smooth) = 0;
  // Moves the scroll by `delta` together with the drawing of the state that caused it, so
  // the picture does not jump.
  virtual void scrollBy(Point delta) = 0;
  virtual void flash(std::vector<Flash> schedule) = 0;
  // Vibrates the device where it can.
  virtual void vibrate(int ms) = 0;

 protected:
  ~CanvasSurface() = default;
};

// The shell's flags the canvas reads.
struct ShellFlags {
  bool includeNoise = true;
  bool isLoading = false;        // an extracted page is being decomposed
  bool isInputThinking = false;  // a chat request of the input bar is running
  bool operator==(const ShellFlags&) const = default;
};

struct CanvasStores {
  const model::Settings& settings;    // the live record
  base::Observable& settingsChanges;  // notifies when it changes (the settings store)
  store::Database& db;
  store::SessionStore& sessions;
  store::LinkStore& links;
  store::AtomStore& atoms;
  store::Expansions& expansions;
  store::Clipboard& clipboard;
  ViewState& view;
};

enum class PointerKind { kMouse, kTouch, kPen };

// A card drag from press to release.
struct CardDrag {
  std::string atomId;
  Point start;  // the press, in the view
  Point grab;
  bool moved = false;  // the pointer passed the threshold: the cards follow it
  bool subtree = false;
  std::vector<DragMember> members;  // of a subtree drag
  store::Position position;         // the dragged card's, once moved
};

// One pointer move of a drag, as the page applies it.
struct DragStep {
  bool moved = false;        // the cards follow the pointer (capture it when this turns true)
  store::Position position;  // the dragged card's; a member stands at its offset from it
};

struct LinkPopover {
  std::string linkId;
  Point at;  // top-left corner, window pixels
  std::string note;
  bool editing = false;
  bool operator==(const LinkPopover&) const = default;
};

class Canvas : public base::Observable {
 public:
  Canvas(CanvasStores stores, CanvasSurface& surface);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void setShellFlags(ShellFlags flags);

  // ---- state (as of the last update) ----
  double zoom() const { return zoom_; }
  bool firstFitPending() const { return firstFitPending_; }
  const CanvasLists& lists() const { return lists_; }
  const FieldFrame& frame() const { return frame_; }
  const HeightMap& cardHeights() const { return heights_; }
  // The positions of record (the atom store's).
  const store::PositionMap& positions() const { return stores_.atoms.positions(); }
  const std::vector<ParentLine>& parentLines() const { return parentLines_; }
  // Only while link mode is on.
  const std::vector<LinkLine>& linkLines() const { return linkLines_; }
  // From the link source's card to the pointer, while a source is chosen and the pointer
  // has moved over the canvas.
  std::optional<Segment> rubberBand() const;
  const std::optional<HeadBar>& headBar() const { return headBar_; }
  const std::optional<CardDrag>& drag() const { return drag_; }
  const std::optional<LinkPopover>& popover() const { return popover_; }
  // The media panel's items: in "semantic" mode with showMedia on, the media of the page
  // the active session's first top-level atom was cut from, against the session's url.
  // They are found on the page parser's own thread; idle() waits for them.
  const std::vector<MediaItem>& mediaPanel() const { return media_; }
  // The field is drawn while atoms are shown or a page is being decomposed; the empty
  // state while neither atoms are shown nor the shell is busy.
  bool showsField() const;
  bool showsEmptyState() const;
  bool showsLoading() const { return flags_.isLoading; }

  // ---- operations the page calls ----
  // The canvas was first drawn: the field's origin goes near the view's corner at once.
  void opened();
  // Heights of drawn cards, merged into those measured before. A card keeps its last
  // measured height while it is not mounted.
  void setCardHeights(const HeightMap& measured);
  // The new zoom and the scroll that goes with it, or nothing when the zoom stays.
  std::optional<ZoomChange> wheel(double deltaY, Point pointerInView, Point scroll);
  // Zoom kFitZoom, then, once drawn, the session's top-level atoms centred.
  base::Task<void> fitView();
  void backgroundClick();

  // A press on a card (not on one of its buttons). Shift with a mouse drags the subtree at
  // once; a touch or pen press held kLongPressMs does so.
  void pressCard(const std::string& atomId, Point pointerInView, Point scroll, PointerKind kind,
                 bool shift);
  // A pointer move over the canvas: the drag's step (nothing without a drag), and the
  // rubber band's end while a link source is chosen.
  std::optional<DragStep> pointerMove(Point pointerInView, Point scroll);
  // Release or cancel, with the pointer's last place when known (taken as a last move):
  // stores the final positions when the cards moved. A single card's is one position write
  // and one undo snapshot; a subtree's are written as one batch with one snapshot, so one
  // undo puts the whole subtree back. True when the cards moved: the click that follows is
  // not the card's.
  bool releaseDrag(std::optional<Point> pointerInView = std::nullopt, Point scroll = {});

  void openLinkPopover(const std::string& linkId, Point clickInWindow, double windowWidth);
  void editLinkNote();
  base::Task<void> saveLinkNote(std::string text);
  base::Task<void> deleteLink();
  void closeLinkPopover();

  // The clipboard entry as a new subtree centred in the view, stored and undoable.
  base::Task<void> pasteAtCenter(std::size_t index, Viewport view);
  // A first atom from the empty state, in a new session when none is active.
  base::Task<void> createBlankAtom();

  // Completes when the deferred work started so far (waits for a drawing, long presses)
  // has finished.
  base::Task<void> idle();

 private:
  void schedule();
  // Brings the derived state up to date if a store changed since the last update.
  void refresh();
  void update();
  void react(const FieldFrame& before);
  void followMedia();
  // The flash of the atom's ancestors, root first, then the atom.
  void flashChain(const std::string& atomId);
  // Runs `work` after the next drawing.
  void afterDrawing(std::function<void(const Viewport&)> work, std::string label);
  base::Task<void> relayout(std::string parentId);
  void startLongPress();

  CanvasStores stores_;
  CanvasSurface& surface_;
  base::ThreadCheck thread_{"canvas"};
  std::vector<base::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool scheduled_ = false;
  base::BackgroundWork deferred_;
  // The first fit of a session, which a reveal waits for.
  base::BackgroundWork fits_;

  ShellFlags flags_;
  double zoom_ = 1;
  bool firstFitPending_ = true;
  HeightMap heights_;
  std::optional<CardDrag> drag_;
  std::uint64_t longPress_ = 0;  // the running timer's number; 0 when none runs
  std::uint64_t longPresses_ = 0;
  std::optional<Point> rubberBandEnd_;
  std::optional<LinkPopover> popover_;

  // Derived.
  CanvasLists lists_;
  FieldFrame frame_;
  std::vector<ParentLine> parentLines_;
  std::vector<LinkLine> linkLines_;
  std::optional<HeadBar> headBar_;
  std::vector<MediaItem> media_;
  // What the media were found in: the atom (its value, so an edit counts) and the url.
  store::AtomPtr mediaSource_;
  std::optional<std::string> mediaBase_;
  PageMediaSearch mediaSearch_;

  // What the last update saw, to react to changes.
  std::optional<std::string> session_;
  std::size_t shownCount_ = 0;
  std::optional<std::string> head_;
  std::optional<std::string> inserting_;
  std::optional<LightningTarget> lightning_;
  std::optional<RevealTarget> reveal_;
  std::optional<std::string> relayoutParent_;
};

}  // namespace ui
