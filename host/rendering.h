// How the web view paints, chosen for the machine it runs on. On a machine without a GPU
// device the compositor runs on Mesa's software OpenGL, whose default painting path was the
// slowest measured there; painting on the CPU (Skia's CPU rasteriser, compositing kept) and
// an unaccelerated 2D <canvas> gave the canvas its frame times at 5,000 and 10,000 cards
// (the figures: docs/architecture.md, "Drawing the canvas"). Where a GPU device exists,
// WebKit's own choices stand.
//
// The environment variable KORVI_RENDERING overrides the choice: "cpu" forces the CPU path,
// "webkit" keeps WebKit's defaults (for measuring them), anything else or unset chooses by
// the machine.
//
// chooseRendering() reads the environment and the device directory; the two apply functions
// run on the main thread: the environment before WebKit starts its processes (before the
// first web view), the settings on the main view.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace host {

struct Rendering {
  bool cpuPainting = false;          // WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
  bool canvasAcceleration = true;    // the setting enable-2d-canvas-acceleration
  bool operator==(const Rendering&) const = default;
};

// Whether `driDirectory` (normally /dev/dri) holds a render node (renderD*).
bool hasRenderNode(const std::filesystem::path& driDirectory);

// The choice for `mode` (KORVI_RENDERING's value) on a machine with or without a render node.
Rendering chooseRendering(std::optional<std::string_view> mode, bool renderNode);
// The choice for this process and machine.
Rendering chooseRendering();

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING for the web processes when the choice paints on the
// CPU, unless the user's environment already says otherwise.
void applyRenderingEnvironment(const Rendering& rendering);
void applyRenderingSettings(const Rendering& rendering, WebKitSettings* settings);

}  // namespace host
