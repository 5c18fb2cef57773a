// The bridge's protocol, declared once: every command the page may call (its name, its
// arguments as a record, its result type), every event the core sends (name, payload), and
// every store the core publishes to the page (ui/published_stores.h, ui/publisher.h).
//
// The host's own commands are declared here; each view declares its commands and published
// state in a header of its own (ui/app_protocol.h for the shell, ui/store_protocol.h for
// the store operations any view may call) and is listed once in the tables at the end.
//
// The page's side, ui/bridge_protocol.ts, is generated from these tables by
// ui/tools/bridge_protocol_ts and checked against them at every build, so the names and
// types the page uses cannot drift from the ones the core registers. CommandBridge accepts
// handlers only for commands of PageCommands and emits only events of PageEvents; the
// Publisher publishes only stores of PublishedStores.
//
// Declarations only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/extract_page.h"
#include "base/json.h"
#include "ui/app_protocol.h"
#include "ui/atom_card_protocol.h"
#include "ui/bridge_schema.h"
#include "ui/canvas_protocol.h"
#include "ui/help_modal_protocol.h"
#include "ui/history_panel_protocol.h"
#include "ui/input_bar_protocol.h"
#include "ui/published_stores.h"
#include "ui/search_box_protocol.h"
#include "ui/settings_modal_protocol.h"
#include "ui/store_protocol.h"
#include "ui/update_dialog_protocol.h"

namespace ui {

template <typename... Tables>
using TableOf = decltype(std::tuple_cat(std::declval<Tables>()...));

// Subscribes the page's callback number `handler` to `event`; answers the subscription's
// number. `target` ({"kind": "Any"}) is accepted and not used: there is one window.
struct ListenCommand {
  static constexpr std::string_view kName = "plugin:event|listen";
  struct Args {
    std::string event;
    std::optional<JsonObject> target;
    std::int64_t handler = 0;
    static constexpr auto fields() {
      return std::tuple{field("event", &Args::event), field("target", &Args::target),
                        field("handler", &Args::handler)};
    }
  };
  using Result = std::int64_t;
};

struct UnlistenCommand {
  static constexpr std::string_view kName = "plugin:event|unlisten";
  struct Args {
    std::string event;
    std::int64_t eventId = 0;
    static constexpr auto fields() {
      return std::tuple{field("event", &Args::event), field("eventId", &Args::eventId)};
    }
  };
  using Result = std::nullptr_t;
};

// Opens a web, mail or telephone address in the desktop's handler. `with` is not used.
struct OpenUrlCommand {
  static constexpr std::string_view kName = "plugin:opener|open_url";
  struct Args {
    std::string url;
    std::optional<std::string> with;
    static constexpr auto fields() {
      return std::tuple{field("url", &Args::url), field("with", &Args::with)};
    }
  };
  using Result = std::nullptr_t;
};

struct SetFullscreenCommand {
  static constexpr std::string_view kName = "plugin:window|set_fullscreen";
  struct Args {
    bool fullscreen = false;
    static constexpr auto fields() { return std::tuple{field("fullscreen", &Args::fullscreen)}; }
  };
  using Result = std::nullptr_t;
};

struct IsFullscreenCommand {
  static constexpr std::string_view kName = "plugin:window|is_fullscreen";
  using Args = NoArgs;
  using Result = bool;
};

// The page's first painted frame; answered only in a run for the start-up benchmark.
struct FirstPaintCommand {
  static constexpr std::string_view kName = "plugin:app|first_paint";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

// The first frame painted with the active session's cards once start-up has ended;
// answered only in a run for the start-up benchmark.
struct CardsDrawnCommand {
  static constexpr std::string_view kName = "plugin:app|cards_drawn";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

// The page attaches to the published state: the next "korvi://state" holds every store.
struct SyncStateCommand {
  static constexpr std::string_view kName = "state|sync";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

using HostCommands =
    std::tuple<ListenCommand, UnlistenCommand, OpenUrlCommand, SetFullscreenCommand,
               IsFullscreenCommand, FirstPaintCommand, CardsDrawnCommand, SyncStateCommand>;

// Every command the page may call.
using PageCommands = TableOf<HostCommands, StoreCommands, AppCommands, CardCommands, CanvasCommands,
                             HistoryPanelCommands, SettingsModalCommands, UpdateDialogCommands,
                             InputBarCommands, SearchBoxCommands>;

// Every store the core publishes, in the order a patch lists them.
using PublishedStores = TableOf<CoreStores, AppStores, CardStores, CanvasPageStores,
                                HistoryPanelStores, SettingsModalStores, HelpModalStores,
                                UpdateDialogStores, InputBarStores, SearchBoxStores>;

// Sent whenever the window enters or leaves full screen: the new state.
struct FullscreenEvent {
  static constexpr std::string_view kName = "korvi://fullscreen";
  using Payload = bool;
};

// A page posted by the browser extension, with all three fields.
struct ExtractEvent {
  static constexpr std::string_view kName = "korvi://extract";
  using Payload = base::ExtractPayload;
};

// The patches of one turn of the event loop (ui/publisher.h), typed for the page by the
// stores of PublishedStores.
struct StatePatches {
  base::Json value = base::Json::array();
};

template <>
struct JsonType<StatePatches> {
  static constexpr std::string_view kTypeScript = "StatePatch[]";
  static base::Json write(const StatePatches& patches) { return patches.value; }
};

struct StateEvent {
  static constexpr std::string_view kName = "korvi://state";
  using Payload = StatePatches;
};

using PageEvents = TableOf<std::tuple<FullscreenEvent, ExtractEvent, StateEvent>, CanvasEvents>;

template <>
struct JsonFields<base::ExtractPayload> {
  static constexpr auto get() {
    return std::tuple{field("html", &base::ExtractPayload::html),
                      field("source_url", &base::ExtractPayload::source_url),
                      field("source_title", &base::ExtractPayload::source_title)};
  }
};

template <typename T, typename Table>
struct InTable;
template <typename T, typename... Entries>
struct InTable<T, std::tuple<Entries...>> {
  static constexpr bool value = (std::is_same_v<T, Entries> || ...);
};

template <typename C>
concept PageCommand = InTable<C, PageCommands>::value;

template <typename E>
concept PageEvent = InTable<E, PageEvents>::value;

template <typename S>
concept PublishedStore = InTable<S, PublishedStores>::value;

// The text of ui/bridge_protocol.ts: the tables as TypeScript types, and the published
// stores' initial records (their C++ defaults) as values.
std::string bridgeProtocolTypeScript();

}  // namespace ui
