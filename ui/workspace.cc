#include "ui/workspace.h"

#include "base/runtime.h"
#include "ui/published_stores.h"

namespace ui {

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
  bridge.handle<SetActiveAtomCommand>([this](SetActiveAtomCommand::Args args) {
    view.setActive(std::move(args.id));
    return base::ready(nullptr);
  });
}

base::Task<void> Workspace::idle() {
  co_await atoms.idle();
  co_await core.database().idle();
}

}  // namespace ui
