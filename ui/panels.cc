#include "ui/panels.h"

#include <stdexcept>
#include <utility>

#include "base/version.h"
#include "model/chat_providers.h"
#include "ui/help_modal_protocol.h"
#include "ui/history_panel_protocol.h"
#include "ui/settings_modal_protocol.h"

namespace ui {
namespace {

std::string endpointState(base::ExtractEndpointStatus::State state) {
  using State = base::ExtractEndpointStatus::State;
  switch (state) {
    case State::kStarting:
      return "starting";
    case State::kListening:
      return "listening";
    case State::kPortTaken:
      return "portTaken";
    case State::kFailed:
      break;
  }
  return "failed";
}

std::string ollamaState(OllamaModels::State state) {
  using State = OllamaModels::State;
  switch (state) {
    case State::kNotAsked:
      return "notAsked";
    case State::kAsking:
      return "asking";
    case State::kAnswered:
      return "answered";
    case State::kSilent:
      break;
  }
  return "silent";
}

}  // namespace

SettingsModalStore settingsModalStore(const SettingsModalState& state) {
  SettingsModalStore view;
  view.tab = state.tab;
  for (std::size_t i = 0; i < kKeyFields.size() && i < state.keys.size(); ++i) {
    const KeyField& field = kKeyFields[i];
    const KeyFieldState& key = state.keys[i];
    view.keys.push_back({key.name, std::string(field.label), std::string(field.placeholder),
                         std::string(field.linkText), std::string(field.linkUrl), key.present,
                         key.revealed, key.value});
  }
  for (const auto& [value, label] : model::providerLabels)
    view.providers.push_back({std::string(base::enumName(value)), std::string(label)});
  view.chatModel = state.chatModel;
  view.chatModels = state.chatModels;
  view.parserModels = state.parserModels;
  view.dark = state.dark;
  view.saved = state.saved;
  view.ollama = ollamaState(state.ollama.state);
  view.ollamaLine = state.ollamaLine;
  const ExtensionSection& extension = state.extension;
  view.extension = {endpointState(extension.status.state),
                    extension.status.port,
                    extension.line,
                    extension.tokenRevealed,
                    extension.token,
                    extension.renewing,
                    extension.error};
  view.version = std::string(base::kVersion);
  view.productSite = std::string(kProductSite);
  view.contactEmail = std::string(kContactEmail);
  return view;
}

Panels::Panels(Services services)
    : history(services.history),
      settings({services.core.settings(), services.core.usage(), services.workspace.sessions,
                services.core.services().http, services.core.providerHosts().ollama,
                services.endpoint}),
      core_(services.core),
      workspace_(services.workspace),
      app_(services.app),
      historyClose_(history.closeRequested().subscribe([this] { app_.setHistoryOpen(false); })),
      appChanges_(app_.subscribe([this] {
        const bool open = app_.state().settingsOpen;
        if (open == settingsOpen_) return;
        settingsOpen_ = open;
        if (open) settings.shown();
      })) {}

void Panels::publish(Publisher& publisher) {
  publisher.publish<HistoryPanelStore>({&history, &workspace_.sessions},
                                       [this] { return HistoryPanelStore{history.state()}; });
  publisher.publish<SettingsModalStore>({&settings, &core_.settings(), &workspace_.sessions},
                                        [this] { return settingsModalStore(settings.state()); });
  publisher.publish<HelpModalStore>({&app_, &core_.settings()}, [this] {
    return HelpModalStore{helpContent(app_.state().touchMode)};
  });
}

void Panels::registerCommands(CommandBridge& bridge) {
  bridge.handle<OpenSessionCommand>(
      [this](OpenSessionCommand::Args args) { return history.openSession(std::move(args.id)); });
  bridge.handle<StartRenameCommand>([this](auto args) { history.startRename(args.id); });
  bridge.handle<SetEditTextCommand>(
      [this](SetEditTextCommand::Args args) { history.setEditText(std::move(args.text)); });
  bridge.handle<CommitRenameCommand>([this](NoArgs) { history.commitRename(); });
  bridge.handle<CancelRenameCommand>([this](NoArgs) { history.cancelRename(); });
  bridge.handle<TogglePinCommand>([this](auto args) { history.togglePin(args.id); });
  bridge.handle<ShowInfoCommand>([this](auto args) { history.showInfo(args.id); });
  bridge.handle<CloseInfoCommand>([this](NoArgs) { history.closeInfo(); });
  bridge.handle<ChooseExportCommand>([this](auto args) { history.chooseExport(args.id); });
  bridge.handle<CancelExportCommand>([this](NoArgs) { history.cancelExport(); });
  bridge.handle<ExportSessionCommand>([this](ExportSessionCommand::Args args) {
    auto format = store::formatNamed(args.format);
    if (!format) throw std::invalid_argument("unknown export format: " + args.format);
    return history.exportSession(std::move(args.id), *format);
  });
  bridge.handle<RequestDeleteCommand>([this](auto args) { history.requestDelete(args.id); });
  bridge.handle<ConfirmDeleteCommand>([this](NoArgs) { history.confirmDelete(); });
  bridge.handle<CancelDeleteCommand>([this](NoArgs) { history.cancelDelete(); });
  bridge.handle<ImportSessionCommand>([this](NoArgs) { return history.importSession(); });
  bridge.handle<DismissNoticeCommand>([this](NoArgs) { history.dismissNotice(); });

  bridge.handle<SetSettingsTabCommand>([this](auto args) { settings.setTab(args.tab); });
  bridge.handle<SetSettingsFieldCommand>(
      [this](auto args) { settings.setField(args.field, args.value); });
  bridge.handle<SetKeyCommand>(
      [this](SetKeyCommand::Args args) { settings.setKey(args.name, std::move(args.value)); });
  bridge.handle<RevealKeyCommand>(
      [this](auto args) { settings.revealKey(args.name, args.revealed); });
  bridge.handle<SaveSettingsCommand>([this](NoArgs) { settings.save(); });
  bridge.handle<ToggleThemeCommand>([this](NoArgs) { settings.toggleTheme(); });
  bridge.handle<ResetUsageCommand>([this](NoArgs) { settings.resetUsage(); });
  bridge.handle<RevealTokenCommand>([this](auto args) { settings.revealToken(args.revealed); });
  bridge.handle<CopyTokenCommand>([this](NoArgs) { return base::ready(settings.token()); });
  bridge.handle<NewTokenCommand>([this](NoArgs) { return settings.newToken(); });
}

base::Task<void> Panels::idle() {
  co_await history.idle();
  co_await settings.idle();
}

}  // namespace ui
