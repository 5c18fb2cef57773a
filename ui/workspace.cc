/*
 * Makes the stores of one run, tells the publisher how to compute each published state, and turns
 * page commands into calls on the view state and the clipboard. Each publish() call pairs the
 * sources a state depends on with a lambda that builds it from the live stores. The lambdas and
 * handlers hold this, not copies of the stores.
 */
#include "ui/workspace.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/runtime.h"
#include "ui/published_stores.h"

namespace ui {

// Members are built in the order workspace.h declares them, not the order written here. links is
// given sessions, and atoms is given history and links, so moving a declaration there could hand
// over a store that is not built yet.
Workspace::Workspace(Core& core)
    : core(core),
      links(core.database(), sessions),
      atoms(core.database(), history, links),
      expansions(atoms, store::AtomModel::fromModel(core.parseModel())),
      view(atoms, expansions),
      clipboard(atoms),
      search(core.database()) {}

void Workspace::publish(Publisher& publisher) {
  publisher.publish<SessionsState>({&sessions}, [this] { return sessionsState(sessions); });
  publisher.publish<HistoryState>({&history}, [this] { return historyState(history); });
  // The value is built from both stores, so both are named as sources: it can change with sessions
  // while atoms stays the same.
  publisher.publish<AtomsCollection>({&atoms, &sessions},
                                     [this] { return activeSessionAtoms(atoms, sessions); });
  // The active session's links change with the active session as well as with the links.
  publisher.publish<LinksState>({&links, &sessions}, [this] { return linksState(links); });
  publisher.publish<ViewStateView>({&view}, [this] { return viewStateView(view); });
  publisher.publish<ExpansionsState>({&expansions}, [this] { return expansionsState(expansions); });
  publisher.publish<ClipboardState>({&clipboard}, [this] { return clipboardState(clipboard); });
  publisher.publish<SettingsState>({&core.settings()},
                                   [this] { return SettingsState{core.settings().settings()}; });
  publisher.publish<UsageState>({&core.usage()}, [this] { return usageState(core.usage()); });
  publisher.publish<SearchState>({&search}, [this] { return searchState(search); });
}

void Workspace::registerCommands(CommandBridge& bridge) {
  // Takes its arguments by value so that the id can be moved into the view.
  bridge.handle<SetActiveAtomCommand>([this](SetActiveAtomCommand::Args args) {
    view.setActive(std::move(args.id));
    return base::ready(nullptr);
  });
  bridge.handle<SetHeadCommand>(
      [this](const SetHeadCommand::Args& args) { view.setHead(args.id); });
  bridge.handle<ClearHeadCommand>([this](NoArgs) { view.clearHead(); });
  bridge.handle<ToggleCollapseCommand>(
      [this](const ToggleCollapseCommand::Args& args) { view.toggleCollapse(args.id); });
  bridge.handle<ToggleClusterCommand>(
      [this](const ToggleClusterCommand::Args& args) { view.toggleCluster(args.id); });
  bridge.handle<SetSkiaActiveCommand>(
      [this](const SetSkiaActiveCommand::Args& args) { view.setSkiaActive(args.active); });
  // An index the page sends that names no entry (an entry removed meanwhile) does nothing.
  auto entry = [this](std::int64_t index) -> std::optional<std::size_t> {
    // Valid indexes run from 0 to size - 1: with two entries 1 passes, while 2 and -1 give
    // nothing. An empty clipboard refuses every index.
    if (index < 0 || static_cast<std::size_t>(index) >= clipboard.entries().size()) return {};
    return static_cast<std::size_t>(index);
  };
  // entry is captured by copy because the local lambda is gone once registerCommands() returns,
  // while the handler stays with the bridge.
  bridge.handle<StartDropCommand>([this, entry](const StartDropCommand::Args& args) {
    // The condition tests whether there is an index, not its value, so entry 0 is handled too.
    if (auto index = entry(args.index)) clipboard.startDrop(*index);
  });
  bridge.handle<RemoveClipEntryCommand>([this, entry](const RemoveClipEntryCommand::Args& args) {
    if (auto index = entry(args.index)) clipboard.remove(*index);
  });
  bridge.handle<CancelDropCommand>([this](NoArgs) { clipboard.cancelDrop(); });
}

base::Task<void> Workspace::idle() {
  // The stores' work may still issue database writes until it ends, so the database is waited for
  // second; the other way round could miss the last of them.
  co_await atoms.idle();
  co_await core.database().idle();
}

}  // namespace ui
