// The two colour themes by name, and the background colour of each: what the window and the
// web view show before the page has drawn anything, so that no other colour flashes at
// start. The page's colour roles live in assets/styles.css; the backgrounds here are its
// "background" role and a test keeps the two equal. Constants only; any thread.
#pragma once

#include <string_view>

#include "model/settings_store.h"

namespace ui {

inline constexpr std::string_view kDarkBackground = "#0e0e0f";
inline constexpr std::string_view kLightBackground = "#f5f5f7";

// "dark" or "light": the value of the page's data-theme attribute.
constexpr std::string_view themeName(model::Theme theme) {
  return theme == model::Theme::kLight ? "light" : "dark";
}

constexpr std::string_view themeBackground(model::Theme theme) {
  return theme == model::Theme::kLight ? kLightBackground : kDarkBackground;
}

}  // namespace ui
