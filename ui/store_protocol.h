// The store operations the page may call directly: operations of one store (or of the view
// state the canvas and the cards share) that need no view logic around them, named
// "{store}|{operation}" after the store and its operation. Registered by
// Workspace::registerCommands (ui/workspace.h). A view whose operation does more than call
// one store declares it in its own protocol header instead.
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The "atoms" store's clearHead (ui::ViewState): leaves head mode (the head bar's "↩").
struct ClearHeadCommand {
  static constexpr std::string_view kName = "atoms|clearHead";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

// The view state's operations on one atom (ui::ViewState): from the card's title line,
// hiding or showing its descendants and its children's column or cluster layout; head mode
// from the canvas.
template <const std::string_view& Name>
struct AtomSwitchCommand {
  static constexpr std::string_view kName = Name;
  struct Args {
    std::string id;
    static constexpr auto fields() { return std::tuple{field("id", &Args::id)}; }
  };
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kSetHead = "atoms|setHead";
inline constexpr std::string_view kToggleCollapse = "atoms|toggleCollapse";
inline constexpr std::string_view kToggleCluster = "atoms|toggleCluster";
using SetHeadCommand = AtomSwitchCommand<kSetHead>;
using ToggleCollapseCommand = AtomSwitchCommand<kToggleCollapse>;
using ToggleClusterCommand = AtomSwitchCommand<kToggleCluster>;

// Switches link mode (the canvas's "SKIA").
struct SetSkiaActiveCommand {
  static constexpr std::string_view kName = "atoms|setSkiaActive";
  struct Args {
    bool active = false;
    static constexpr auto fields() { return std::tuple{field("active", &Args::active)}; }
  };
  using Result = std::nullptr_t;
};

// The "clipboard" store's operations on entry `index` (ignored when it names none): startDrop
// (the entry waits to be pasted as a child of the next card clicked) and remove.
template <const std::string_view& Name>
struct ClipboardEntryCommand {
  static constexpr std::string_view kName = Name;
  struct Args {
    std::int64_t index = 0;
    static constexpr auto fields() { return std::tuple{field("index", &Args::index)}; }
  };
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kClipboardStartDrop = "clipboard|startDrop";
inline constexpr std::string_view kClipboardRemove = "clipboard|remove";
using StartDropCommand = ClipboardEntryCommand<kClipboardStartDrop>;
using RemoveClipEntryCommand = ClipboardEntryCommand<kClipboardRemove>;

struct CancelDropCommand {
  static constexpr std::string_view kName = "clipboard|cancelDrop";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

using StoreCommands = std::tuple<SetActiveAtomCommand, SetHeadCommand, ClearHeadCommand,
                                 ToggleCollapseCommand, ToggleClusterCommand, SetSkiaActiveCommand,
                                 StartDropCommand, RemoveClipEntryCommand, CancelDropCommand>;

}  // namespace ui
