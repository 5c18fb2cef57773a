/*
 * Pure calculations that place cards, lines and scrolls on the canvas; they keep no state between
 * calls. Three coordinate systems meet here: stored positions, which may be negative; slots in the
 * field, which are stored positions plus the frame's origin; and scroll pixels, which are slots
 * times the zoom. The frame is derived first from the session's positions, and the placing,
 * dragging and scrolling calculations then take it as input. A caller must therefore pass a frame
 * derived from the same positions, or its results will be off by the difference in origin.
 */
#include "ui/canvas_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "store/placement.h"
#include "ui/canvas_lists.h"

namespace ui {

namespace {

// Empty means not measured yet, which leaves the fallback height to the caller.
std::optional<double> heightOf(const HeightMap& heights, const std::string& id) {
  if (auto found = heights.find(id); found != heights.end()) return found->second;
  return std::nullopt;
}

std::unordered_set<std::string> idsOf(const std::vector<store::AtomPtr>& atoms) {
  std::unordered_set<std::string> out;
  out.reserve(atoms.size());
  for (const auto& atom : atoms) out.insert(atom->id);
  return out;
}

}  // namespace

// An atom without a stored position counts as standing at the zero point. The fit and the head bar
// handle a missing position differently.
store::Position positionOr0(const store::PositionMap& positions, const std::string& id) {
  if (auto found = positions.find(id); found != positions.end()) return found->second;
  return {};
}

FieldFrame fieldFrame(const std::vector<store::AtomPtr>& sessionAtoms,
                      const store::PositionMap& positions) {
  if (sessionAtoms.empty()) return {};
  // Starting the minimums at 0 keeps the origin still until a card goes left of or above the zero
  // point. A leftmost card at x = 500 leaves originX at kFieldMargin; one at x = -300 raises it by
  // 300, so that card's slot is exactly kFieldMargin.
  double minX = 0;
  double minY = 0;
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  for (const auto& atom : sessionAtoms) {
    const store::Position p = positionOr0(positions, atom->id);
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  FieldFrame frame;
  frame.originX = kFieldMargin - minX;
  frame.originY = kFieldMargin - minY;
  // The inner 0 keeps the stored zero point inside the field even when every card ends left of it.
  frame.width =
      std::max(kMinFieldWidth, frame.originX + std::max(maxX + CARD_WIDTH, 0.0) + kFieldMargin);
  frame.height = std::max(kMinFieldHeight,
                          frame.originY + std::max(maxY + kLineCardHeight, 0.0) + kFieldMargin);
  return frame;
}

// How far each slot moved on screen when the origin changed; adding it to the scroll keeps the
// cards still. An origin going from 100 to 250 at zoom 0.5 gives 75 pixels.
Point originShift(const FieldFrame& before, const FieldFrame& after, double zoom) {
  return {(after.originX - before.originX) * zoom, (after.originY - before.originY) * zoom};
}

// Not clamped: the result is negative when the zoomed origin is smaller than the inset.
Point openingScroll(const FieldFrame& frame, double zoom) {
  return {frame.originX * zoom - kOpenScrollInset, frame.originY * zoom - kOpenScrollInset};
}

Point slotOf(store::Position position, const FieldFrame& frame) {
  return {position.x + frame.originX, position.y + frame.originY};
}

// ---- the fit -------------------------------------------------------------------------

std::optional<Box> fitBox(const std::vector<store::AtomPtr>& sessionAtoms,
                          const std::unordered_map<std::string, int>& depth,
                          const store::PositionMap& positions) {
  auto topLevel = [&](const store::AtomPtr& atom) {
    auto found = depth.find(atom->id);
    return found != depth.end() && found->second == 0;
  };
  // Decided before positions are looked at. If no atom has depth 0, all of them are fitted; an
  // atom absent from the depth map does not count as top-level.
  const bool anyTopLevel = std::any_of(sessionAtoms.begin(), sessionAtoms.end(), topLevel);
  std::optional<Box> box;
  for (const auto& atom : sessionAtoms) {
    if (anyTopLevel && !topLevel(atom)) continue;
    auto found = positions.find(atom->id);
    // Skipped rather than placed at zero, which would stretch the box to a spot where no card was
    // put. If nothing remains, the result is empty.
    if (found == positions.end()) continue;
    const store::Position p = found->second;
    if (!box) {
      box = Box{p.x, p.y, p.x + CARD_WIDTH, p.y + kFitCardHeight};
      continue;
    }
    box->left = std::min(box->left, p.x);
    box->top = std::min(box->top, p.y);
    box->right = std::max(box->right, p.x + CARD_WIDTH);
    box->bottom = std::max(box->bottom, p.y + kFitCardHeight);
  }
  return box;
}

// Computed for kFitZoom, not the current zoom, so the scroll is right only once that zoom applies.
Point fitScroll(const Box& box, const FieldFrame& frame, Size view) {
  const double centreX = (box.left + box.right) / 2 + frame.originX;
  const double centreY = (box.top + box.bottom) / 2 + frame.originY;
  return {centreX * kFitZoom - view.width / 2, centreY * kFitZoom - view.height / 2};
}

// ---- zoom ----------------------------------------------------------------------------

std::optional<ZoomChange> wheelZoom(double zoom, double deltaY, Point pointerInView, Point scroll) {
  // Only the sign of deltaY counts: each call moves one step, however large the delta.
  const double step = deltaY > 0 ? -kZoomStep : kZoomStep;
  const double next = std::clamp(zoom + step, kMinZoom, kMaxZoom);
  // Exact comparison works at the limits because clamp returns the limit itself, so a further step
  // there changes nothing.
  if (next == zoom) return std::nullopt;
  // Scaling the point under the pointer and subtracting the pointer again keeps that point in
  // place. With ratio 1.1, scroll 100 and pointer 200, the content point 300 moves to 330, so the
  // scroll becomes 130.
  const double ratio = next / zoom;
  return ZoomChange{next,
                    {(scroll.x + pointerInView.x) * ratio - pointerInView.x,
                     (scroll.y + pointerInView.y) * ratio - pointerInView.y}};
}

// ---- dragging ------------------------------------------------------------------------

Point grabOffset(Point pointerInView, Point scroll, store::Position position,
                 const FieldFrame& frame, double zoom) {
  // The grab is in zoomed pixels, so it holds only while the zoom stays the same. With zoom 0.5,
  // origin 100 and position 300, the card's corner is at 200; a press at 230 with no scroll gives
  // 30.
  const Point slot = slotOf(position, frame);
  return {pointerInView.x + scroll.x - slot.x * zoom, pointerInView.y + scroll.y - slot.y * zoom};
}

// Measured in view pixels, so the zoom does not matter. The threshold itself already counts here,
// whereas a long press survives at exactly that distance.
bool passesDragThreshold(Point start, Point now) {
  return std::hypot(now.x - start.x, now.y - start.y) >= kDragThreshold;
}

bool breaksLongPress(Point start, Point now) {
  return std::hypot(now.x - start.x, now.y - start.y) > kDragThreshold;
}

// Inverse of grabOffset. With a grab of 30, zoom 0.5 and origin 100, a pointer at 280 gives (280 -
// 30) / 0.5 - 100 = 400: 50 pixels of travel move a card from 300 by 100 units.
store::Position dragPosition(Point pointerInView, Point scroll, Point grab, const FieldFrame& frame,
                             double zoom) {
  return {(pointerInView.x + scroll.x - grab.x) / zoom - frame.originX,
          (pointerInView.y + scroll.y - grab.y) / zoom - frame.originY};
}

std::vector<DragMember> subtreeMembers(const std::string& id,
                                       const std::vector<store::AtomPtr>& sessionAtoms,
                                       const store::PositionMap& positions) {
  const store::Position origin = positionOr0(positions, id);
  std::unordered_set<std::string> visited{id};
  std::vector<DragMember> out;
  for (auto& member : descendantsOf({id}, childIndex(sessionAtoms), visited)) {
    // Must come before the push below, which moves the id out of member.
    const store::Position p = positionOr0(positions, member);
    out.push_back({std::move(member), {p.x - origin.x, p.y - origin.y}});
  }
  return out;
}

std::vector<store::AtomStore::PositionUpdate> dropPositions(
    const std::string& id, store::Position final, const std::vector<DragMember>& members) {
  std::vector<store::AtomStore::PositionUpdate> out;
  out.reserve(members.size() + 1);
  out.push_back({id, final.x, final.y});
  for (const auto& member : members) {
    // Offsets were taken from the dragged card's position at collection, so the subtree keeps its
    // arrangement: a final position of (500, 100) and an offset of (20, 150) give (520, 250).
    out.push_back({member.id, final.x + member.offset.x, final.y + member.offset.y});
  }
  return out;
}

// ---- lines ---------------------------------------------------------------------------

std::vector<ParentLine> parentLines(const std::vector<store::AtomPtr>& shown,
                                    const store::PositionMap& positions, const HeightMap& heights,
                                    const FieldFrame& frame) {
  const auto shownIds = idsOf(shown);
  std::vector<ParentLine> out;
  for (const auto& atom : shown) {
    // A child whose parent is filtered out gets no line, since there is no card to start from.
    if (!atom->parent_id || !shownIds.contains(*atom->parent_id)) continue;
    const std::string& parent = *atom->parent_id;
    const Point top = slotOf(positionOr0(positions, parent), frame);
    const Point child = slotOf(positionOr0(positions, atom->id), frame);
    // The line leaves the parent's bottom edge, so an unmeasured parent gets the same assumed
    // height that fieldFrame uses.
    const double height = heightOf(heights, parent).value_or(kLineCardHeight);
    out.push_back(
        {parent,
         atom->id,
         {{top.x + CARD_WIDTH / 2, top.y + height}, {child.x + CARD_WIDTH / 2, child.y}}});
  }
  return out;
}

Point cardCentre(store::Position position, std::optional<double> height, const FieldFrame& frame) {
  const Point slot = slotOf(position, frame);
  return {slot.x + CARD_WIDTH / 2, slot.y + height.value_or(kLineCardHeight) / 2};
}

std::vector<LinkLine> linkLines(const std::vector<store::SkiaLink>& links,
                                const std::vector<store::AtomPtr>& shown,
                                const store::PositionMap& positions, const HeightMap& heights,
                                const FieldFrame& frame) {
  const auto shownIds = idsOf(shown);
  std::vector<LinkLine> out;
  for (const auto& link : links) {
    // Both ends must be shown; a link to a hidden card is dropped.
    if (!shownIds.contains(link.from_id) || !shownIds.contains(link.to_id)) continue;
    const Point from =
        cardCentre(positionOr0(positions, link.from_id), heightOf(heights, link.from_id), frame);
    const Point to =
        cardCentre(positionOr0(positions, link.to_id), heightOf(heights, link.to_id), frame);
    out.push_back({link.id,
                   link.from_id,
                   link.to_id,
                   {from, to},
                   {(from.x + to.x) / 2, (from.y + to.y) / 2},
                   link.note.has_value()});
  }
  return out;
}

// The origin stays included, so the result is a slot coordinate, directly comparable with
// cardCentre, and not a stored position.
Point rubberBandEnd(Point pointerInView, Point scroll, double zoom) {
  return {(pointerInView.x + scroll.x) / zoom, (pointerInView.y + scroll.y) / zoom};
}

// ---- popover, head bar, scrolls, flash ------------------------------------------------

Point popoverPlace(Point click, double windowWidth) {
  double top = click.y - kPopoverRise;
  // Too close to the window's top, the popover opens below the click instead of above it.
  if (top < kPopoverMargin) top = click.y + kPopoverDrop;
  const double right = windowWidth - kPopoverWidth - kPopoverMargin;
  // std::clamp would be undefined for a window narrower than the popover; the margin wins.
  const double left = std::max(kPopoverMargin, std::min(click.x - kPopoverWidth / 2, right));
  return {left, top};
}

// Length is counted in UTF-16 units, not bytes, and the ellipsis comes on top of the limit.
std::string headBarTitle(const std::string& title) {
  if (base::utf16Length(title) <= kHeadBarTitleLength) return title;
  return std::string(base::truncateUtf16(title, kHeadBarTitleLength)) + "…";
}

std::optional<HeadBar> headBar(std::optional<store::Position> head,
                               const std::vector<std::string>& breadcrumbTitles,
                               const FieldFrame& frame) {
  if (breadcrumbTitles.empty()) return std::nullopt;
  // A head without a position uses the store's default place, not the zero point.
  const Point slot = slotOf(head.value_or(store::kDefaultPosition), frame);
  HeadBar bar;
  bar.at = {slot.x, std::max(kHeadBarMinTop, slot.y - kHeadBarRise)};
  bar.titles.reserve(breadcrumbTitles.size());
  for (const auto& title : breadcrumbTitles) bar.titles.push_back(headBarTitle(title));
  return bar;
}

// Centres the card horizontally but puts its top edge kHeadScrollInset pixels below the view's
// top; the inset is subtracted after zooming, so it looks the same at any zoom.
Point headScroll(store::Position head, const FieldFrame& frame, double zoom, double viewWidth) {
  const Point slot = slotOf(head, frame);
  return {(slot.x + CARD_WIDTH / 2) * zoom - viewWidth / 2, slot.y * zoom - kHeadScrollInset};
}

// Centres with the assumed card height, so no measurement of the new card is needed.
Point insertedScroll(store::Position atom, const FieldFrame& frame, double zoom, Size view) {
  const Point centre = cardCentre(atom, std::nullopt, frame);
  return {centre.x * zoom - view.width / 2, centre.y * zoom - view.height / 2};
}

std::vector<Flash> flashSchedule(const std::vector<std::string>& chain) {
  std::vector<Flash> out;
  out.reserve(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Delays grow by place in the chain: the first id flashes at 0, the third at twice
    // kFlashDelayMs.
    out.push_back({chain[i], static_cast<std::int64_t>(i) * kFlashDelayMs});
  }
  return out;
}

}  // namespace ui
