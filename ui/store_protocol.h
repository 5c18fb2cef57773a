// The store operations the page may call directly: operations of one store (or of the view
// state the canvas and the cards share) that need no view logic around them, named
// "{store}|{operation}" after the store and its operation. Registered by
// Workspace::registerCommands (ui/workspace.h). A view whose operation does more than call
// one store declares it in its own protocol header instead.
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ui/bridge_schema.h"

namespace ui {

// The "atoms" store's setActive (ui::ViewState): makes `id` the active atom, or none, and
// closes any open card.
struct SetActiveAtomCommand {
  static constexpr std::string_view kName = "atoms|setActive";
  struct Args {
    std::optional<std::string> id;
    static constexpr auto fields() { return std::tuple{field("id", &Args::id)}; }
  };
  using Result = std::nullptr_t;
};

using StoreCommands = std::tuple<SetActiveAtomCommand>;

}  // namespace ui
