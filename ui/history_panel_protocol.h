// The history panel's side of the bridge (ui/history_panel.h): the state it publishes as
// the store "historyPanel" and its commands, named "historyPanel|{operation}" after the
// panel's operations.
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "ui/bridge_schema.h"
#include "ui/history_panel.h"

namespace ui {

// Pairs the JSON names with the members of a row. The names are what the receiving side reads, so
// renaming a C++ member is harmless while changing a string here changes the protocol.
template <>
struct JsonFields<HistoryRow> {
  static constexpr auto get() {
    using R = HistoryRow;
    return std::tuple{
        field("id", &R::id),     field("title", &R::title),   field("subtitle", &R::subtitle),
        field("date", &R::date), field("pinned", &R::pinned), field("active", &R::active)};
  }
};

// The info popup's record. `url`, `query` and `parserMode` are optional members, and `created`
// goes out as finished text, not as a number of milliseconds.
template <>
struct JsonFields<SessionInfo> {
  static constexpr auto get() {
    using I = SessionInfo;
    return std::tuple{field("id", &I::id),          field("title", &I::title),
                      field("origin", &I::origin),  field("url", &I::url),
                      field("query", &I::query),    field("parserMode", &I::parserMode),
                      field("created", &I::created)};
  }
};

// `lines` is a list even for a single message; `error` tells a failure from the remarks of an
// import that succeeded.
template <>
struct JsonFields<PanelNotice> {
  static constexpr auto get() {
    return std::tuple{field("error", &PanelNotice::error), field("lines", &PanelNotice::lines)};
  }
};

// "historyPanel": the rows in the list's order, the info popup, the title editor, the row
// asking to confirm a delete, the row offering the export's formats, the import under way
// and the last notice.
struct HistoryPanelStore : HistoryPanelState {
  // The name under which the state is published; commands use the same word before the bar.
  static constexpr std::string_view kName = "historyPanel";
};

// The specialization is for the derived store type, yet its member pointers come from
// HistoryPanelState. That works because the store type adds no data of its own and a pointer to a
// base member applies to a derived object.
template <>
struct JsonFields<HistoryPanelStore> {
  static constexpr auto get() {
    using S = HistoryPanelState;
    // Lists all eight members of HistoryPanelState. A member added there stays out of the JSON
    // until it gets a line here.
    return std::tuple{field("rows", &S::rows),
                      field("info", &S::info),
                      field("editingId", &S::editingId),
                      field("editText", &S::editText),
                      field("confirmDeleteId", &S::confirmDeleteId),
                      field("exportChoiceId", &S::exportChoiceId),
                      field("importing", &S::importing),
                      field("notice", &S::notice)};
  }
};

using HistoryPanelStores = std::tuple<HistoryPanelStore>;

// The operations on one session, named by its id.
template <const std::string_view& Name>
struct HistorySessionOperation {
  // `Name` is a reference parameter, so the command type is tied to the constant object itself and
  // not to its characters. Two constants with equal text would still make two types.
  static constexpr std::string_view kName = Name;
  struct Args {
    std::string id;
    // The arguments are listed the same way as the state's fields, so the JSON object has the
    // single key "id".
    static constexpr auto fields() { return std::tuple{field("id", &Args::id)}; }
  };
  using Result = std::nullptr_t;
};
// Used as template arguments by reference, these need static storage and one address in the whole
// program. `inline` at namespace scope gives that, so a command is the same type in each source
// file that includes this header.
inline constexpr std::string_view kOpenSession = "historyPanel|openSession";
inline constexpr std::string_view kStartRename = "historyPanel|startRename";
inline constexpr std::string_view kTogglePin = "historyPanel|togglePin";
inline constexpr std::string_view kShowInfo = "historyPanel|showInfo";
inline constexpr std::string_view kChooseExport = "historyPanel|chooseExport";
inline constexpr std::string_view kRequestDelete = "historyPanel|requestDelete";
using OpenSessionCommand = HistorySessionOperation<kOpenSession>;
using StartRenameCommand = HistorySessionOperation<kStartRename>;
using TogglePinCommand = HistorySessionOperation<kTogglePin>;
using ShowInfoCommand = HistorySessionOperation<kShowInfo>;
using ChooseExportCommand = HistorySessionOperation<kChooseExport>;
using RequestDeleteCommand = HistorySessionOperation<kRequestDelete>;

// The operations without arguments.
template <const std::string_view& Name>
struct HistoryPanelOperation {
  // Differs from the operation on a session in its arguments alone. The rename, delete and cancel
  // commands need no id, because the panel remembers which row they concern.
  static constexpr std::string_view kName = Name;
  using Args = NoArgs;
  using Result = std::nullptr_t;
};
// The same rule holds for these constants: the aliases below refer to the objects, so they must
// stay inline variables and cannot become string literals.
inline constexpr std::string_view kCommitRename = "historyPanel|commitRename";
inline constexpr std::string_view kCancelRename = "historyPanel|cancelRename";
inline constexpr std::string_view kCancelExport = "historyPanel|cancelExport";
inline constexpr std::string_view kCloseInfo = "historyPanel|closeInfo";
inline constexpr std::string_view kConfirmDelete = "historyPanel|confirmDelete";
inline constexpr std::string_view kCancelDelete = "historyPanel|cancelDelete";
inline constexpr std::string_view kImportSession = "historyPanel|importSession";
inline constexpr std::string_view kDismissNotice = "historyPanel|dismissNotice";
using CommitRenameCommand = HistoryPanelOperation<kCommitRename>;
using CancelRenameCommand = HistoryPanelOperation<kCancelRename>;
using CancelExportCommand = HistoryPanelOperation<kCancelExport>;
using CloseInfoCommand = HistoryPanelOperation<kCloseInfo>;
using ConfirmDeleteCommand = HistoryPanelOperation<kConfirmDelete>;
using CancelDeleteCommand = HistoryPanelOperation<kCancelDelete>;
using ImportSessionCommand = HistoryPanelOperation<kImportSession>;
using DismissNoticeCommand = HistoryPanelOperation<kDismissNotice>;

// The title editor's text, as the user types it.
struct SetEditTextCommand {
  static constexpr std::string_view kName = "historyPanel|setEditText";
  // Carries the whole text, not a change to it. The row is not named, since the panel has one
  // editor at a time.
  struct Args {
    std::string text;
    static constexpr auto fields() { return std::tuple{field("text", &Args::text)}; }
  };
  using Result = std::nullptr_t;
};

// Exports the session in a format named "korvi", "canvas" or "markdown".
struct ExportSessionCommand {
  static constexpr std::string_view kName = "historyPanel|exportSession";
  // Needs two values, so it cannot use the template for operations on one session. The format
  // travels as text and has to be turned into a store::SessionFormat before
  // HistoryPanel::exportSession can be called.
  struct Args {
    std::string id;
    std::string format;
    static constexpr auto fields() {
      return std::tuple{field("id", &Args::id), field("format", &Args::format)};
    }
  };
  using Result = std::nullptr_t;
};

using HistoryPanelCommands =
    std::tuple<OpenSessionCommand, StartRenameCommand, SetEditTextCommand, CommitRenameCommand,
               CancelRenameCommand, TogglePinCommand, ShowInfoCommand, CloseInfoCommand,
               ChooseExportCommand, CancelExportCommand, ExportSessionCommand, RequestDeleteCommand,
               ConfirmDeleteCommand, CancelDeleteCommand, ImportSessionCommand,
               DismissNoticeCommand>;

}  // namespace ui
