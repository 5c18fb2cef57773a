// The canvas as the window runs it: ui::Canvas over the workspace's stores, reaching the page
// through the bridge. It publishes the stores "canvas" and "canvasCards"
// (ui/canvas_protocol.h), registers the "canvas|…" commands, and is the CanvasSurface of
// the canvas:
// - drawn(): each request gets a number, published as `drawRequest` together with the state
//   it waits for; the page answers "canvas|drawn" with that number once it has drawn that
//   state and one display frame has passed, which completes every request up to it. A page
//   that attaches later (or again, after a reload) sees the latest number in its first patch
//   and answers it, so no request is lost before the page is there.
// - scrollTo, scrollBy, flash and vibrate are events ("korvi://canvas-scroll", ...). An
//   origin shift names the origin it belongs to, so the page applies it with the drawing of
//   that field, not before.
// It follows the shell's includeNoise, isLoading and isInputThinking, and notifies its own
// subscribers when it asks for a drawing.
//
// The core, the workspace, the shell and the bridge must outlive it. Interface thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "base/observable.h"
#include "base/runtime.h"
#include "base/signal.h"
#include "ui/app.h"
#include "ui/canvas.h"
#include "ui/canvas_protocol.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/publisher.h"
#include "ui/workspace.h"

namespace ui {

class CanvasPage final : public base::Observable, private CanvasSurface {
 public:
  CanvasPage(Core& core, Workspace& workspace, App& app, CommandBridge& bridge);
  CanvasPage(const CanvasPage&) = delete;
  CanvasPage& operator=(const CanvasPage&) = delete;

  Canvas& canvas() { return canvas_; }

  // The state as the page sees it.
  CanvasState state() const;
  std::vector<CanvasCardRow> cards() const;

  void registerCommands(CommandBridge& bridge);
  void publish(Publisher& publisher);

 private:
  struct PendingDrawing {
    std::int64_t number = 0;
    base::OneShot<Viewport> done;
  };

  base::Task<Viewport> drawn() override;
  void scrollTo(Point scroll, bool smooth) override;
  void scrollBy(Point delta) override;
  void flash(std::vector<Flash> schedule) override;
  void vibrate(int ms) override;
  void answerDrawing(std::int64_t request, Viewport view);

  CommandBridge& bridge_;
  App& app_;
  std::int64_t drawRequest_ = 0;
  std::deque<PendingDrawing> pending_;
  Canvas canvas_;
  base::Subscription shell_;
};

}  // namespace ui
