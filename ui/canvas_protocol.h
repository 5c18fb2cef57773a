// The canvas's side of the bridge (ui/canvas.h, ui/canvas_page.h): the state it publishes
// (the store "canvas", whole, and the collection "canvasCards", one row per shown atom), the
// commands of the page's canvas, named "canvas|{operation}", and the events by which the
// core asks the page to scroll, flash cards and vibrate.
//
// Coordinates are those of ui/canvas_geometry.h: positions and lines in field units, the
// pointer and the scroll in pixels of the scrolling view.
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

#include "store/atom_store.h"
#include "ui/bridge_schema.h"
#include "ui/canvas_geometry.h"
#include "ui/page_media.h"

namespace ui {

template <>
struct JsonFields<Point> {
  static constexpr auto get() { return std::tuple{field("x", &Point::x), field("y", &Point::y)}; }
};

template <>
struct JsonFields<Size> {
  static constexpr auto get() {
    return std::tuple{field("width", &Size::width), field("height", &Size::height)};
  }
};

template <>
struct JsonFields<Segment> {
  static constexpr auto get() {
    return std::tuple{field("from", &Segment::from), field("to", &Segment::to)};
  }
};

template <>
struct JsonFields<FieldFrame> {
  static constexpr auto get() {
    using F = FieldFrame;
    return std::tuple{field("originX", &F::originX), field("originY", &F::originY),
                      field("width", &F::width), field("height", &F::height)};
  }
};

template <>
struct JsonFields<HeadBar> {
  static constexpr auto get() {
    return std::tuple{field("at", &HeadBar::at), field("width", &HeadBar::width),
                      field("titles", &HeadBar::titles)};
  }
};

template <>
struct JsonFields<LinkLine> {
  static constexpr auto get() {
    using L = LinkLine;
    return std::tuple{field("linkId", &L::linkId), field("fromId", &L::fromId),
                      field("toId", &L::toId),     field("line", &L::line),
                      field("middle", &L::middle), field("hasNote", &L::hasNote)};
  }
};

template <>
struct JsonFields<DragMember> {
  static constexpr auto get() {
    return std::tuple{field("id", &DragMember::id), field("offset", &DragMember::offset)};
  }
};

template <>
struct JsonType<MediaType> {
  static constexpr std::string_view kTypeScript = R"("image" | "video" | "audio" | "doc" | "link")";
  static base::Json write(MediaType type) { return std::string(mediaTypeName(type)); }
};

template <>
struct JsonFields<MediaItem> {
  static constexpr auto get() {
    using M = MediaItem;
    return std::tuple{field("type", &M::type), field("url", &M::url), field("alt", &M::alt),
                      field("text", &M::text), field("og", &M::og)};
  }
};

// A card drag as the page draws it: the dragged atom, whether the cards follow the pointer
// yet, and for a subtree drag its members with their offsets from the dragged atom.
struct CardDragView {
  std::string atomId;
  bool moved = false;
  bool subtree = false;
  Point grab;  // the pointer's offset inside the dragged card, in scaled pixels
  std::vector<DragMember> members;
  static constexpr auto fields() {
    using D = CardDragView;
    return std::tuple{field("atomId", &D::atomId), field("moved", &D::moved),
                      field("subtree", &D::subtree), field("grab", &D::grab),
                      field("members", &D::members)};
  }
};

struct LinkPopoverView {
  std::string linkId;
  Point at;  // top-left corner, window pixels
  std::string note;
  bool editing = false;
  static constexpr auto fields() {
    using P = LinkPopoverView;
    return std::tuple{field("linkId", &P::linkId), field("at", &P::at), field("note", &P::note),
                      field("editing", &P::editing)};
  }
};

// "canvas": the canvas's own state and what it derived from the stores, apart from the
// cards.
struct CanvasState {
  static constexpr std::string_view kName = "canvas";
  double zoom = 1;
  FieldFrame frame;
  bool showsField = false;
  bool showsEmptyState = true;
  bool showsLoading = false;
  std::optional<HeadBar> headBar;
  std::vector<LinkLine> linkLines;  // only while link mode is on
  std::optional<Segment> rubberBand;
  std::optional<CardDragView> drag;
  std::optional<LinkPopoverView> popover;
  std::vector<MediaItem> media;  // the media panel's items
  // The latest drawing the core waits for: the page answers "canvas|drawn" with this number
  // once it has drawn the state it came with and one display frame has passed (0: none).
  std::int64_t drawRequest = 0;
  static constexpr auto fields() {
    using C = CanvasState;
    return std::tuple{field("zoom", &C::zoom),
                      field("frame", &C::frame),
                      field("showsField", &C::showsField),
                      field("showsEmptyState", &C::showsEmptyState),
                      field("showsLoading", &C::showsLoading),
                      field("headBar", &C::headBar),
                      field("linkLines", &C::linkLines),
                      field("rubberBand", &C::rubberBand),
                      field("drag", &C::drag),
                      field("popover", &C::popover),
                      field("media", &C::media),
                      field("drawRequest", &C::drawRequest)};
  }
};

// One shown atom's card: where its slot stands (the position of record, or (0, 0)), the
// card's inputs, and the line from its parent's card when the parent is shown.
struct CanvasCardView {
  std::string id;
  double x = 0;
  double y = 0;
  std::int64_t depth = 0;
  bool hasChildren = false;
  std::optional<std::string> parentId;  // set with `line`
  std::optional<Segment> line;
  static constexpr auto fields() {
    using C = CanvasCardView;
    return std::tuple{field("id", &C::id),
                      field("x", &C::x),
                      field("y", &C::y),
                      field("depth", &C::depth),
                      field("hasChildren", &C::hasChildren),
                      field("parentId", &C::parentId),
                      field("line", &C::line)};
  }
};

struct CanvasCardRow {
  store::AtomPtr atom;
  store::Position position;
  int depth = 0;
  bool hasChildren = false;
  std::optional<Segment> line;  // from the parent's card
  const std::string& id() const { return atom->id; }
  bool operator==(const CanvasCardRow& other) const {
    return atom->id == other.atom->id && position == other.position && depth == other.depth &&
           hasChildren == other.hasChildren && line == other.line &&
           atom->parent_id == other.atom->parent_id;
  }
  CanvasCardView item() const;
};

// "canvasCards": the shown atoms' cards, in the order of the shown atoms.
struct CanvasCardsCollection {
  static constexpr std::string_view kName = "canvasCards";
  using Row = CanvasCardRow;
};

using CanvasPageStores = std::tuple<CanvasState, CanvasCardsCollection>;

// ---- commands ------------------------------------------------------------------------

template <const std::string_view& Name>
struct CanvasOperation {
  static constexpr std::string_view kName = Name;
  using Args = NoArgs;
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kCanvasOpened = "canvas|opened";
inline constexpr std::string_view kCanvasFitView = "canvas|fitView";
inline constexpr std::string_view kCanvasBackgroundClick = "canvas|backgroundClick";
inline constexpr std::string_view kCanvasEditLinkNote = "canvas|editLinkNote";
inline constexpr std::string_view kCanvasDeleteLink = "canvas|deleteLink";
inline constexpr std::string_view kCanvasCloseLinkPopover = "canvas|closeLinkPopover";
inline constexpr std::string_view kCanvasCreateBlankAtom = "canvas|createBlankAtom";
// The canvas was first drawn: its origin goes near the view's top-left corner.
using CanvasOpenedCommand = CanvasOperation<kCanvasOpened>;
// "⊡" and a double-click on the background; answered once the view is scrolled.
using FitViewCommand = CanvasOperation<kCanvasFitView>;
using BackgroundClickCommand = CanvasOperation<kCanvasBackgroundClick>;
using EditLinkNoteCommand = CanvasOperation<kCanvasEditLinkNote>;
using DeleteLinkCommand = CanvasOperation<kCanvasDeleteLink>;
using CloseLinkPopoverCommand = CanvasOperation<kCanvasCloseLinkPopover>;
using CreateBlankAtomCommand = CanvasOperation<kCanvasCreateBlankAtom>;

// The page has drawn the state that brought `drawRequest` `request`, and a display frame
// has passed; `view` is its scroll and size then.
struct CanvasDrawnCommand {
  static constexpr std::string_view kName = "canvas|drawn";
  struct Args {
    std::int64_t request = 0;
    Point scroll;
    Size size;
    static constexpr auto fields() {
      return std::tuple{field("request", &Args::request), field("scroll", &Args::scroll),
                        field("size", &Args::size)};
    }
  };
  using Result = std::nullptr_t;
};

struct CardHeight {
  std::string id;
  double height = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &CardHeight::id), field("height", &CardHeight::height)};
  }
};

// Heights of drawn cards, measured by the page (only those that changed).
struct SetCardHeightsCommand {
  static constexpr std::string_view kName = "canvas|setCardHeights";
  struct Args {
    std::vector<CardHeight> heights;
    static constexpr auto fields() { return std::tuple{field("heights", &Args::heights)}; }
  };
  using Result = std::nullptr_t;
};

// One wheel event over the canvas; answers the new zoom and scroll, or null when the zoom
// stays (at a bound).
struct WheelCommand {
  static constexpr std::string_view kName = "canvas|wheel";
  struct Args {
    double deltaY = 0;
    Point pointer;  // in the view
    Point scroll;
    static constexpr auto fields() {
      return std::tuple{field("deltaY", &Args::deltaY), field("pointer", &Args::pointer),
                        field("scroll", &Args::scroll)};
    }
  };
  using Result = std::optional<ZoomChange>;
};

template <>
struct JsonFields<ZoomChange> {
  static constexpr auto get() {
    return std::tuple{field("zoom", &ZoomChange::zoom), field("scroll", &ZoomChange::scroll)};
  }
};

// A press on a card slot, not on a button inside the card. `pointer` is the pointer's kind:
// "mouse", "touch" or "pen" (else "unknown pointer type: {kind}").
struct PressCardCommand {
  static constexpr std::string_view kName = "canvas|pressCard";
  struct Args {
    std::string id;
    Point at;  // in the view
    Point scroll;
    std::string pointer;
    bool shift = false;
    static constexpr auto fields() {
      return std::tuple{field("id", &Args::id), field("at", &Args::at),
                        field("scroll", &Args::scroll), field("pointer", &Args::pointer),
                        field("shift", &Args::shift)};
    }
  };
  // The drag as it starts.
  using Result = CardDragView;
};

struct PointerAt {
  Point at;  // in the view
  Point scroll;
  static constexpr auto fields() {
    return std::tuple{field("at", &PointerAt::at), field("scroll", &PointerAt::scroll)};
  }
};

// A pointer move over the canvas while a card is pressed or a link source is chosen.
struct PointerMoveCommand {
  static constexpr std::string_view kName = "canvas|pointerMove";
  using Args = PointerAt;
  // The drag's step: whether the cards follow the pointer, and the dragged card's position.
  struct Step {
    bool moved = false;
    Point position;
    static constexpr auto fields() {
      return std::tuple{field("moved", &Step::moved), field("position", &Step::position)};
    }
  };
  using Result = std::optional<Step>;
};

// The release (or cancel) of a pressed card, at the pointer's last place when the page knows
// it. Answers whether the cards moved: then the click that follows is not the card's.
struct ReleaseDragCommand {
  static constexpr std::string_view kName = "canvas|releaseDrag";
  struct Args {
    std::optional<PointerAt> last;
    static constexpr auto fields() { return std::tuple{field("last", &Args::last)}; }
  };
  using Result = bool;
};

// A click on a link's midpoint marker at the window point `at`.
struct OpenLinkPopoverCommand {
  static constexpr std::string_view kName = "canvas|openLinkPopover";
  struct Args {
    std::string linkId;
    Point at;
    double windowWidth = 0;
    static constexpr auto fields() {
      return std::tuple{field("linkId", &Args::linkId), field("at", &Args::at),
                        field("windowWidth", &Args::windowWidth)};
    }
  };
  using Result = std::nullptr_t;
};

// The popover's "Save": the note as typed; answered once stored.
struct SaveLinkNoteCommand {
  static constexpr std::string_view kName = "canvas|saveLinkNote";
  struct Args {
    std::string text;
    static constexpr auto fields() { return std::tuple{field("text", &Args::text)}; }
  };
  using Result = std::nullptr_t;
};

// A clipboard chip's "Paste": the entry centred in the view the page has.
struct PasteAtCenterCommand {
  static constexpr std::string_view kName = "canvas|pasteAtCenter";
  struct Args {
    std::int64_t index = 0;
    Point scroll;
    Size size;
    static constexpr auto fields() {
      return std::tuple{field("index", &Args::index), field("scroll", &Args::scroll),
                        field("size", &Args::size)};
    }
  };
  using Result = std::nullptr_t;
};

using CanvasCommands =
    std::tuple<CanvasOpenedCommand, CanvasDrawnCommand, SetCardHeightsCommand, WheelCommand,
               FitViewCommand, BackgroundClickCommand, PressCardCommand, PointerMoveCommand,
               ReleaseDragCommand, OpenLinkPopoverCommand, EditLinkNoteCommand,
               SaveLinkNoteCommand, DeleteLinkCommand, CloseLinkPopoverCommand,
               PasteAtCenterCommand, CreateBlankAtomCommand>;

// ---- events --------------------------------------------------------------------------

// Scroll the view: to `to` (at once or smoothly), or, with `shift`, by `to` together with
// the drawing of the field whose origin is `origin` (the picture stays still as the origin
// moves).
struct CanvasScroll {
  Point to;
  bool smooth = false;
  bool shift = false;
  Point origin;
  static constexpr auto fields() {
    using S = CanvasScroll;
    return std::tuple{field("to", &S::to), field("smooth", &S::smooth), field("shift", &S::shift),
                      field("origin", &S::origin)};
  }
};

struct CanvasScrollEvent {
  static constexpr std::string_view kName = "korvi://canvas-scroll";
  using Payload = CanvasScroll;
};

template <>
struct JsonFields<Flash> {
  static constexpr auto get() {
    return std::tuple{field("atomId", &Flash::atomId), field("delayMs", &Flash::delayMs)};
  }
};

// Flash these cards, each after its delay.
struct CanvasFlashEvent {
  static constexpr std::string_view kName = "korvi://canvas-flash";
  using Payload = std::vector<Flash>;
};

// Vibrate the device for this many milliseconds where it can.
struct CanvasVibrateEvent {
  static constexpr std::string_view kName = "korvi://canvas-vibrate";
  using Payload = std::int64_t;
};

using CanvasEvents = std::tuple<CanvasScrollEvent, CanvasFlashEvent, CanvasVibrateEvent>;

}  // namespace ui
