// The help dialog's side of the bridge (ui/help_modal.h): its content, published as the
// store "helpModal" and rebuilt when the shell's touch mode changes. The dialog has no
// commands of its own: the shell shows and hides it ("app|setHelpVisible", F1, Escape).
//
// Declarations only; any thread.
#pragma once

#include <string_view>
#include <tuple>

#include "ui/bridge_schema.h"
#include "ui/help_modal.h"

namespace ui {

template <>
struct JsonFields<HelpRow> {
  static constexpr auto get() {
    return std::tuple{field("key", &HelpRow::key), field("description", &HelpRow::description)};
  }
};

template <>
struct JsonFields<HelpSection> {
  static constexpr auto get() {
    return std::tuple{field("title", &HelpSection::title), field("rows", &HelpSection::rows),
                      field("touch", &HelpSection::touch)};
  }
};

template <>
struct JsonFields<HelpFooterPart> {
  static constexpr auto get() {
    return std::tuple{field("text", &HelpFooterPart::text), field("key", &HelpFooterPart::key)};
  }
};

// "helpModal": the dialog's title, tooltip, sections and footer for the current touch mode.
struct HelpModalStore : HelpContent {
  static constexpr std::string_view kName = "helpModal";
};

template <>
struct JsonFields<HelpModalStore> {
  static constexpr auto get() {
    using C = HelpContent;
    return std::tuple{field("title", &C::title), field("closeTooltip", &C::closeTooltip),
                      field("sections", &C::sections), field("footer", &C::footer)};
  }
};

using HelpModalStores = std::tuple<HelpModalStore>;

}  // namespace ui
