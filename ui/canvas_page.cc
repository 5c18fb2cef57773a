/*
 * Joins a Canvas to the page in both directions. Command handlers turn the page's messages into
 * calls on the canvas, while state() and cards() build fresh snapshots of it for the publisher.
 * The canvas calls back through the surface methods: scrolling, flashing and vibrating are emitted
 * as events, but a drawing has to be waited for. For that, drawn() queues a numbered request,
 * state() carries the latest number to the page, and the page's answer reaches answerDrawing(),
 * which completes the waiting tasks.
 */
#include "ui/canvas_page.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ui {
namespace {

// Matches the exact lower-case names; any other text, the empty string included, throws.
PointerKind pointerKind(const std::string& name) {
  if (name == "mouse") return PointerKind::kMouse;
  if (name == "touch") return PointerKind::kTouch;
  if (name == "pen") return PointerKind::kPen;
  throw std::runtime_error("unknown pointer type: " + name);
}

CardDragView dragView(const CardDrag& drag) {
  return {.atomId = drag.atomId,
          .moved = drag.moved,
          .subtree = drag.subtree,
          .grab = drag.grab,
          .members = drag.members};
}

}  // namespace

// A parent id goes out only together with a line, so a card whose parent is not shown has neither,
// even if its atom has a parent.
CanvasCardView CanvasCardRow::item() const {
  CanvasCardView view{.id = atom->id,
                      .x = position.x,
                      .y = position.y,
                      .depth = depth,
                      .hasChildren = hasChildren,
                      .parentId = std::nullopt,
                      .line = line};
  if (line) view.parentId = atom->parent_id;
  return view;
}

CanvasPage::CanvasPage(Core& core, Workspace& workspace, App& app, CommandBridge& bridge)
    : bridge_(bridge),
      app_(app),
      canvas_({core.settings().settings(), core.settings(), core.database(), workspace.sessions,
               workspace.links, workspace.atoms, workspace.expansions, workspace.clipboard,
               workspace.view},
              *this) {
  // The shell's three flags are read afresh at each notification, so the callback needs no
  // arguments and keeps no copy of them.
  auto follow = [this] {
    const AppState shell = app_.state();
    canvas_.setShellFlags({shell.includeNoise, shell.isLoading, shell.isInputThinking});
  };
  shell_ = app_.subscribe(follow);
  // Run once by hand, so that the canvas has the current flags without waiting for the shell's
  // next change.
  follow();
}

CanvasState CanvasPage::state() const {
  CanvasState state{.zoom = canvas_.zoom(),
                    .frame = canvas_.frame(),
                    .showsField = canvas_.showsField(),
                    .showsEmptyState = canvas_.showsEmptyState(),
                    .showsLoading = canvas_.showsLoading(),
                    .headBar = canvas_.headBar(),
                    .linkLines = canvas_.linkLines(),
                    .rubberBand = canvas_.rubberBand(),
                    .drag = std::nullopt,
                    .popover = std::nullopt,
                    .media = canvas_.mediaPanel(),
                    .drawRequest = drawRequest_};
  // The drag and the popover stay null in the state unless the canvas has one at this moment.
  if (const auto& drag = canvas_.drag()) state.drag = dragView(*drag);
  if (const auto& popover = canvas_.popover()) {
    state.popover = {popover->linkId, popover->at, popover->note, popover->editing};
  }
  return state;
}

// Walks the shown atoms and the parent lines side by side, which avoids a lookup of the line for
// each card.
std::vector<CanvasCardRow> CanvasPage::cards() const {
  const CanvasLists& lists = canvas_.lists();
  const auto& lines = canvas_.parentLines();
  const auto& positions = canvas_.positions();
  std::vector<CanvasCardRow> rows;
  rows.reserve(lists.shownAtoms.size());
  // The lines come in the order of the shown atoms, one for each whose parent is shown.
  auto line = lines.begin();
  for (const store::AtomPtr& atom : lists.shownAtoms) {
    // An atom without a stored position still gets a row, placed at (0, 0).
    CanvasCardRow row{.atom = atom, .position = positionOr0(positions, atom->id)};
    if (auto depth = lists.depth.find(atom->id); depth != lists.depth.end())
      row.depth = depth->second;
    row.hasChildren = lists.hasChildren.contains(atom->id);
    // The cursor advances only on a match. With atoms A, B, C and lines for B and C, A leaves it
    // at B's line, B takes that and moves it on, and C takes the last. If the two orders differed,
    // the cursor would stick and the later cards would lose their lines.
    if (line != lines.end() && line->childId == atom->id) row.line = (line++)->line;
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- the surface ---------------------------------------------------------------------

base::Task<Viewport> CanvasPage::drawn() {
  // Incremented before use, so the first request is 1 and 0 stays free to mean none. The entry is
  // queued before notify(), so it is already there when subscribers learn of the number.
  pending_.push_back({++drawRequest_, {}});
  notify();
  // The OneShot is passed as a parameter because a coroutine keeps its parameters in its own
  // frame. The wait therefore does not depend on the queue entry, which answerDrawing() removes,
  // nor on this temporary lambda.
  return [](base::OneShot<Viewport> done) -> base::Task<Viewport> {
    co_return co_await done;
  }(pending_.back().done);
}

void CanvasPage::answerDrawing(std::int64_t request, Viewport view) {
  // Numbers rise from front to back, so the loop can stop at the first larger one. With 3, 4 and 5
  // waiting, an answer of 4 completes 3 and 4 and leaves 5; a repeated answer of 4 then finds
  // nothing to do.
  while (!pending_.empty() && pending_.front().number <= request) {
    // Taken out of the queue before it is completed, so the queue is already consistent should a
    // resumed waiter ask for another drawing.
    base::OneShot<Viewport> done = std::move(pending_.front().done);
    pending_.pop_front();
    done.setValue(view);
  }
}

void CanvasPage::scrollTo(Point scroll, bool smooth) {
  bridge_.emit<CanvasScrollEvent>({.to = scroll, .smooth = smooth, .shift = false, .origin = {}});
}

void CanvasPage::scrollBy(Point delta) {
  const FieldFrame& frame = canvas_.frame();
  // Here `to` carries a distance, not a place. The origin is read from the frame at the time of
  // the call, so the frame must already be the one the shift belongs to.
  bridge_.emit<CanvasScrollEvent>(
      {.to = delta, .smooth = false, .shift = true, .origin = {frame.originX, frame.originY}});
}

void CanvasPage::flash(std::vector<Flash> schedule) {
  bridge_.emit<CanvasFlashEvent>(schedule);
}

void CanvasPage::vibrate(int ms) {
  bridge_.emit<CanvasVibrateEvent>(ms);
}

// ---- the page's commands ---------------------------------------------------------------

void CanvasPage::registerCommands(CommandBridge& bridge) {
  // The handlers keep this reference or `this`, so none of them may run after the page is
  // destroyed.
  Canvas& canvas = canvas_;
  bridge.handle<CanvasOpenedCommand>([&canvas](NoArgs) { canvas.opened(); });
  bridge.handle<CanvasDrawnCommand>([this](CanvasDrawnCommand::Args args) {
    answerDrawing(args.request, {args.scroll, args.size});
  });
  bridge.handle<SetCardHeightsCommand>([&canvas](SetCardHeightsCommand::Args args) {
    HeightMap heights;
    for (auto& card : args.heights) heights.emplace(std::move(card.id), card.height);
    canvas.setCardHeights(heights);
  });
  bridge.handle<WheelCommand>([&canvas](WheelCommand::Args args) {
    return base::ready(canvas.wheel(args.deltaY, args.pointer, args.scroll));
  });
  bridge.handle<FitViewCommand>([&canvas](NoArgs) { return canvas.fitView(); });
  bridge.handle<BackgroundClickCommand>([&canvas](NoArgs) { canvas.backgroundClick(); });
  bridge.handle<PressCardCommand>([&canvas](PressCardCommand::Args args) {
    // An unknown pointer kind throws while the arguments are evaluated, before pressCard() is
    // entered, so the canvas is left as it was.
    canvas.pressCard(args.id, args.at, args.scroll, pointerKind(args.pointer), args.shift);
    return base::ready(dragView(*canvas.drag()));
  });
  bridge.handle<PointerMoveCommand>([&canvas](PointerAt args) {
    // Stays empty, and is answered as null, when the move yields no drag step.
    std::optional<PointerMoveCommand::Step> step;
    if (auto moved = canvas.pointerMove(args.at, args.scroll)) {
      step = PointerMoveCommand::Step{moved->moved, {moved->position.x, moved->position.y}};
    }
    return base::ready(step);
  });
  bridge.handle<ReleaseDragCommand>([&canvas](ReleaseDragCommand::Args args) {
    const bool moved =
        args.last ? canvas.releaseDrag(args.last->at, args.last->scroll) : canvas.releaseDrag();
    return base::ready(moved);
  });
  bridge.handle<OpenLinkPopoverCommand>([&canvas](OpenLinkPopoverCommand::Args args) {
    canvas.openLinkPopover(args.linkId, args.at, args.windowWidth);
  });
  bridge.handle<EditLinkNoteCommand>([&canvas](NoArgs) { canvas.editLinkNote(); });
  bridge.handle<SaveLinkNoteCommand>([&canvas](SaveLinkNoteCommand::Args args) {
    return canvas.saveLinkNote(std::move(args.text));
  });
  bridge.handle<DeleteLinkCommand>([&canvas](NoArgs) { return canvas.deleteLink(); });
  bridge.handle<CloseLinkPopoverCommand>([&canvas](NoArgs) { canvas.closeLinkPopover(); });
  bridge.handle<PasteAtCenterCommand>([&canvas](PasteAtCenterCommand::Args args) {
    // Checked before the cast, which would turn -1 into the largest std::size_t. The command is
    // still answered, with nothing pasted.
    if (args.index < 0) return base::ready();
    return canvas.pasteAtCenter(static_cast<std::size_t>(args.index), {args.scroll, args.size});
  });
  bridge.handle<CreateBlankAtomCommand>([&canvas](NoArgs) { return canvas.createBlankAtom(); });
}

void CanvasPage::publish(Publisher& publisher) {
  // The page is a source beside the canvas because drawRequest_ lives here and drawn() notifies
  // through the page. The cards read nothing but the canvas, so they do not list it.
  publisher.publish<CanvasState>({&canvas_, this}, [this] { return state(); });
  publisher.publish<CanvasCardsCollection>({&canvas_}, [this] { return cards(); });
}

}  // namespace ui
