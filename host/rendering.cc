/*
 * Decides how the view paints and carries the decision out in two places, the environment and the
 * view's settings. The machine is looked at in one overload of chooseRendering() and the rule sits
 * in the other, so the rule can be tested alone.
 */
#include "host/rendering.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace host {

bool hasRenderNode(const std::filesystem::path& driDirectory) {
  std::error_code error;
  // With the error_code overloads a missing or unreadable directory ends the loop and counts as no
  // render node.
  for (std::filesystem::directory_iterator it(driDirectory, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

Rendering chooseRendering(std::optional<std::string_view> mode, bool renderNode) {
  // Tested first, so "webkit" holds even without a render node.
  if (mode == "webkit") return {};
  if (mode == "cpu" || !renderNode) return {.cpuPainting = true, .canvasAcceleration = false};
  return {};
}

Rendering chooseRendering() {
  const char* mode = std::getenv("KORVI_RENDERING");
  return chooseRendering(mode ? std::optional<std::string_view>(mode) : std::nullopt,
                         hasRenderNode("/dev/dri"));
}

void applyRenderingEnvironment(const Rendering& rendering) {
  if (rendering.cpuPainting) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

void applyRenderingSettings(const Rendering& rendering, WebKitSettings* settings) {
  webkit_settings_set_enable_2d_canvas_acceleration(settings, rendering.canvasAcceleration);
}

}  // namespace host
