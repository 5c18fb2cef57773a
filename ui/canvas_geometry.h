// The canvas's arithmetic that needs no measured pixel beyond what it is handed: the field
// and its origin, the scrolls the canvas asks for (opening a session, keeping the picture
// still when the origin moves, the fit, the smooth scrolls to the head and to an inserted
// atom), the wheel zoom about the pointer, a card drag, the parent and link lines, the
// rubber band, the link popover's place, the head bar and the flash of an ancestor chain.
//
// Coordinates: an atom's position (x, y) names its card's top-left corner in field units
// (1 unit = 1 px at zoom 1); a missing position counts as (0, 0). Inside the field an atom
// stands at (x + originX, y + originY); the field is drawn scaled by the zoom from its
// top-left corner, and the view scrolls over the scaled field. "View" points are pixels
// inside the scrolling view, "window" points pixels of the window.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/atom_store.h"
#include "store/types.h"
#include "ui/layout.h"

namespace ui {

// Card heights before a card has been drawn: for the lines, for the re-layout after an
// expansion, and the height every card counts with in the fit's bounding box.
inline constexpr double kLineCardHeight = 50;
inline constexpr double kRelayoutCardHeight = 40;
inline constexpr double kFitCardHeight = 80;
// The field: its origin with no atoms, the margin around the atoms, its least size.
inline constexpr double kEmptyOriginX = 800;
inline constexpr double kEmptyOriginY = 600;
inline constexpr double kFieldMargin = 800;
inline constexpr double kMinFieldWidth = 2400;
inline constexpr double kMinFieldHeight = 1800;
// Zoom.
inline constexpr double kMinZoom = 0.15;
inline constexpr double kMaxZoom = 2;
inline constexpr double kZoomStep = 0.08;
inline constexpr double kFitZoom = 0.8;
// How far inside the view's top-left corner the field's origin sits when a session opens.
inline constexpr double kOpenScrollInset = 48;
// Dragging.
inline constexpr double kDragThreshold = 5;  // px
inline constexpr int kLongPressMs = 500;     // a touch held this long drags the subtree
inline constexpr int kGroupDragVibrationMs = 30;
// The flash of an ancestor chain: one card after the other, each glowing this long.
inline constexpr int kFlashDelayMs = 65;
inline constexpr int kFlashDurationMs = 520;
// The link popover: its width, its distance above or below the click, the window margin.
inline constexpr double kPopoverWidth = 240;
inline constexpr double kPopoverRise = 180;
inline constexpr double kPopoverDrop = 16;
inline constexpr double kPopoverMargin = 8;
// The link midpoint marker's diameter.
inline constexpr double kLinkMarkerSize = 12;
// The head bar: its distance above the head card, its least distance from the field's top,
// the length its ancestor titles are cut to.
inline constexpr double kHeadBarRise = 28;
inline constexpr double kHeadBarMinTop = 6;
inline constexpr std::size_t kHeadBarTitleLength = 22;
// The smooth scroll to the head leaves its card's top this far below the view's top.
inline constexpr double kHeadScrollInset = 60;
// The re-layout after an expansion: the gap under each child's subtree.
inline constexpr double kRelayoutGap = 15;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// Drawn card heights by atom id, as the page measured them.
using HeightMap = std::unordered_map<std::string, double>;

// The field's origin offset and its size, in field units.
struct FieldFrame {
  double originX = kEmptyOriginX;
  double originY = kEmptyOriginY;
  double width = kMinFieldWidth;
  double height = kMinFieldHeight;
  bool operator==(const FieldFrame&) const = default;
};

// The atom's position, or (0, 0).
store::Position positionOr0(const store::PositionMap& positions, const std::string& id);

// The frame of a session's atoms: with none, the empty origin and the least size; else the
// origin 800 beyond the smallest of 0 and the atoms' x and y, and the field reaching 800
// beyond the rightmost card (CARD_WIDTH wide) and the lowest (kLineCardHeight high).
FieldFrame fieldFrame(const std::vector<store::AtomPtr>& sessionAtoms,
                      const store::PositionMap& positions);

// The scroll change that keeps the picture still when the origin moves from `before` to
// `after`.
Point originShift(const FieldFrame& before, const FieldFrame& after, double zoom);

// The scroll that puts the field's origin kOpenScrollInset inside the view's corner.
Point openingScroll(const FieldFrame& frame, double zoom);

// The card's slot inside the field, unscaled.
Point slotOf(store::Position position, const FieldFrame& frame);

// ---- the fit -------------------------------------------------------------------------

struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool operator==(const Box&) const = default;
};

// The bounding box the fit centres: over the session's top-level atoms (depth 0; all of
// them when none is), those that have a position, each CARD_WIDTH by kFitCardHeight.
// Nothing when no such atom has a position.
std::optional<Box> fitBox(const std::vector<store::AtomPtr>& sessionAtoms,
                          const std::unordered_map<std::string, int>& depth,
                          const store::PositionMap& positions);

// The scroll that centres the box in a view of that size at kFitZoom.
Point fitScroll(const Box& box, const FieldFrame& frame, Size view);

// ---- zoom ----------------------------------------------------------------------------

struct ZoomChange {
  double zoom = 1;
  Point scroll;
  bool operator==(const ZoomChange&) const = default;
};

// One wheel event: down (a positive vertical movement) zooms out by kZoomStep, any other
// wheel event in, within kMinZoom and kMaxZoom, keeping the point under the pointer still.
// Nothing when the zoom stays as it is.
std::optional<ZoomChange> wheelZoom(double zoom, double deltaY, Point pointerInView, Point scroll);

// ---- dragging ------------------------------------------------------------------------

// Where the pointer grabbed the card: the pointer in the scaled field minus the card's
// scaled slot.
Point grabOffset(Point pointerInView, Point scroll, store::Position position,
                 const FieldFrame& frame, double zoom);
// The pointer has moved far enough from the press for the card to follow (kDragThreshold
// or more).
bool passesDragThreshold(Point start, Point now);
// The pointer has moved far enough to stop a long press (more than kDragThreshold).
bool breaksLongPress(Point start, Point now);
// The dragged card's position for the pointer there, keeping the grab offset.
store::Position dragPosition(Point pointerInView, Point scroll, Point grab, const FieldFrame& frame,
                             double zoom);

// A member of a subtree drag: a descendant of the dragged atom and its offset from it.
struct DragMember {
  std::string id;
  Point offset;
  bool operator==(const DragMember&) const = default;
};

// The descendants of `id` among the session's atoms (depth first, children in list
// order), with their offsets from its position at this moment.
std::vector<DragMember> subtreeMembers(const std::string& id,
                                       const std::vector<store::AtomPtr>& sessionAtoms,
                                       const store::PositionMap& positions);

// The positions a drop stores, in order: the dragged atom's, then each member's at its
// offset from it.
std::vector<store::AtomStore::PositionUpdate> dropPositions(const std::string& id,
                                                            store::Position final,
                                                            const std::vector<DragMember>& members);

// ---- lines ---------------------------------------------------------------------------

struct Segment {
  Point from;
  Point to;
  bool operator==(const Segment&) const = default;
};

// A dashed line from a parent card's bottom centre to its child's top centre, in field
// units.
struct ParentLine {
  std::string parentId;
  std::string childId;
  Segment line;
  bool operator==(const ParentLine&) const = default;
};

// For every shown atom whose parent is shown too, in the order of `shown`. A card not drawn
// yet counts as kLineCardHeight high.
std::vector<ParentLine> parentLines(const std::vector<store::AtomPtr>& shown,
                                    const store::PositionMap& positions, const HeightMap& heights,
                                    const FieldFrame& frame);

// The centre of a card in the field (kLineCardHeight high before it is drawn).
Point cardCentre(store::Position position, std::optional<double> height, const FieldFrame& frame);

// A user's link between the centres of its two cards, with its midpoint marker.
struct LinkLine {
  std::string linkId;
  std::string fromId;
  std::string toId;
  Segment line;
  Point middle;
  bool hasNote = false;
  bool operator==(const LinkLine&) const = default;
};

// For every link whose two ends are shown, in the links' order.
std::vector<LinkLine> linkLines(const std::vector<store::SkiaLink>& links,
                                const std::vector<store::AtomPtr>& shown,
                                const store::PositionMap& positions, const HeightMap& heights,
                                const FieldFrame& frame);

// The rubber band's loose end: the pointer in unscaled field units.
Point rubberBandEnd(Point pointerInView, Point scroll, double zoom);

// ---- popover, head bar, scrolls, flash ------------------------------------------------

// The link popover's top-left corner for a click at `click` (window point): above the
// click, or below it when that would leave less than the margin at the top; held inside the
// window's width.
Point popoverPlace(Point click, double windowWidth);

struct HeadBar {
  Point at;  // top-left corner, in the field
  double width = CARD_WIDTH;
  std::vector<std::string> titles;  // the ancestors' titles, root first, cut
  bool operator==(const HeadBar&) const = default;
};

// A title cut to kHeadBarTitleLength characters with "…" appended when longer.
std::string headBarTitle(const std::string& title);

// The bar over the head card (which stands at kDefaultPosition when it has no position):
// nothing while the breadcrumb is empty.
std::optional<HeadBar> headBar(std::optional<store::Position> head,
                               const std::vector<std::string>& breadcrumbTitles,
                               const FieldFrame& frame);

// The smooth scroll to a new head: its card centred across, its top kHeadScrollInset below
// the view's top.
Point headScroll(store::Position head, const FieldFrame& frame, double zoom, double viewWidth);

// The smooth scroll to an inserted atom: its card (kLineCardHeight high) centred.
Point insertedScroll(store::Position atom, const FieldFrame& frame, double zoom, Size view);

struct Flash {
  std::string atomId;
  std::int64_t delayMs = 0;
  bool operator==(const Flash&) const = default;
};

// The flash of a chain (root first): the i-th card after i × kFlashDelayMs.
std::vector<Flash> flashSchedule(const std::vector<std::string>& chain);

}  // namespace ui
