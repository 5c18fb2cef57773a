#include "host/host_app.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/app_info.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/write_chain.h"
#include "host/page_scripts.h"
#include "host/rendering.h"
#include "ui/theme.h"

namespace host {
namespace {

void printFailure(const std::string& message) {
  base::logLine(message);
}

}  // namespace

void runWithLargeStack(const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw ThreadStartError();
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024) == 0 &&
                 pthread_create(
                     &thread, &attributes,
                     [](void* data) -> void* {
                       auto* self = static_cast<Job*>(data);
                       try {
                         (*self->fn)();
                       } catch (...) {
                         self->error = std::current_exception();
                       }
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) throw ThreadStartError();
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

int HostApp::run(int argc, char** argv) {
  // 1. The bridge key of this run.
  try {
    bridgeKey_ = ui::newBridgeKey();
  } catch (const std::exception& e) {
    printFailure(e.what());
    return 1;
  }
  // 2. The scripts the page gets before its own.
  pageScripts_ = pageScripts(bridgeKey_);
  bridge_ = std::make_unique<ui::CommandBridge>(bridgeKey_);

  // 3. Services, in their order, then the page's commands.
  registerServices();
  registerPageCommands();
  registerStartupProbe();

  // 4. Static configuration, off the main thread.
  StaticConfig config;
  try {
    runWithLargeStack([&] { config = assembleConfig(); });
  } catch (const ThreadStartError& e) {
    printFailure(e.what());
    return 1;
  } catch (const std::exception& e) {
    printFailure(std::string("the static configuration failed during its creation: ") + e.what());
    return 1;
  }
  assets_ = std::make_unique<AssetServer>(embeddedAssets(), config.contentSecurityPolicy);

  // How the view paints, before WebKit starts the processes that read it.
  config.window.rendering = chooseRendering();
  applyRenderingEnvironment(config.window.rendering);

  // 5. The windowing toolkit.
  // The application id names the program to the desktop: the Wayland app id and the X11
  // WM_CLASS (both parts) match the launcher's desktop file, so the dock groups the window
  // with its launcher.
  g_set_prgname(std::string(base::kIdentifier).c_str());
  g_set_application_name(std::string(base::kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    printFailure("Failed to initialize gtk backend!");
    return 1;
  }
  // After the toolkit's start, which derives a capitalised class from the program name.
  gdk_set_program_class(std::string(base::kIdentifier).c_str());

  try {
    // 6. Services that need the toolkit.
    startServices();
    // 7. The main window and its page, in the stored theme from the first frame on.
    config.window.background = std::string(ui::themeBackground(core_->settings().theme()));
    window_ =
        std::make_unique<MainWindow>(config.window, *assets_, *bridge_, [this] { windowClosed(); });
    services_->dialogs.setParent(window_->window());
    // 8. The set-up hook.
    setupHook();
  } catch (const std::exception& e) {
    printFailure(std::string("Failed to setup app: ") + e.what());
    return 1;
  }

  // 9. Until the window closes.
  try {
    gtk_main();
  } catch (const std::exception& e) {
    printFailure(std::string("error while running the application: ") + e.what());
    return 1;
  }
  services_->dialogs.setParent(nullptr);
  window_.reset();
  return 0;
}

void HostApp::registerServices() {
  services_ = std::make_unique<HostServices>();
}

void HostApp::registerPageCommands() {
  bridge_->handle<ui::OpenUrlCommand>([this](ui::OpenUrlCommand::Args args) {
    return services_->opener.openUrl(std::move(args.url));
  });
  bridge_->handle<ui::SetFullscreenCommand>([this](ui::SetFullscreenCommand::Args args) {
    if (window_) window_->setFullscreen(args.fullscreen);
  });
  bridge_->handle<ui::IsFullscreenCommand>(
      [this](ui::NoArgs) { return base::ready(window_ && window_->isFullscreen()); });
}

void HostApp::registerStartupProbe() {
  // For the start-up benchmark only: the page reports its first painted frame and the first
  // one with the active session's cards, and the host prints the CLOCK_MONOTONIC time of
  // each report on standard output.
  if (!std::getenv(kReportFirstPaintVariable)) return;
  auto report = [](const char* mark) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %lld\n", mark, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  };
  bridge_->handle<ui::FirstPaintCommand>([report](ui::NoArgs) { report("first-paint"); });
  bridge_->handle<ui::CardsDrawnCommand>([report](ui::NoArgs) { report("cards-drawn"); });
}

void HostApp::startServices() {
  core_ = std::make_unique<ui::Core>(services_->platform().core);
  assets_->setPageTheme([this] { return std::string(ui::themeName(core_->settings().theme())); });
  // The views, from the core, the platform and the bridge; the shell takes the extension's
  // pages from here on, so none is lost while the workspace starts.
  workspace_ = std::make_unique<ui::Workspace>(*core_);
  app_ =
      std::make_unique<ui::App>(*core_, *workspace_, services_->updater, services_->extractPages);
  cards_ = std::make_unique<ui::AtomCards>(ui::cardStores(*core_, *workspace_, *app_));
  updateDialog_ = std::make_unique<ui::UpdateDialog>(*app_, services_->updater);
  historyPanel_ = std::make_unique<ui::HistoryPanel>(ui::HistoryPanel::Stores{
      core_->database(), workspace_->sessions, workspace_->history, workspace_->atoms,
      workspace_->links, services_->dialogs, services_->files, core_->settings().settings()});
  // A search result opens its session as the history panel does: with the panel's code.
  searchBox_ = std::make_unique<ui::SearchBox>(*workspace_, *historyPanel_, *app_);
  inputBar_ = std::make_unique<ui::InputBar>(*core_, *workspace_, *app_);
  publisher_ = std::make_unique<ui::Publisher>(*bridge_);
  canvas_ = std::make_unique<ui::CanvasPage>(*core_, *workspace_, *app_, *bridge_);
  workspace_->publish(*publisher_);
  app_->publish(*publisher_);
  cards_->publish(*publisher_);
  canvas_->publish(*publisher_);
  updateDialog_->publish(*publisher_);
  inputBar_->publish(*publisher_);
  searchBox_->publish(*publisher_);
  workspace_->registerCommands(*bridge_);
  app_->registerCommands(*bridge_);
  cards_->registerCommands(*bridge_);
  canvas_->registerCommands(*bridge_);
  updateDialog_->registerCommands(*bridge_);
  inputBar_->registerCommands(*bridge_);
  searchBox_->registerCommands(*bridge_);
  // The host event "korvi://extract": every page the endpoint accepts also goes to the
  // page's own subscriptions.
  extractToPage_ = services_->extractPages.subscribe(
      [this](const base::ExtractPayload& page) { bridge_->emit<ui::ExtractEvent>(page); });
}

void HostApp::setupHook() {
  // The shell's start-up sequence runs alongside the page's loading. It starts once the
  // window exists, so that the secret store's thread never registers GLib types while the
  // main thread is still initialising WebKit's classes.
  base::spawn(app_->start(), "[korvi:init]");
  // The extract endpoint starts as a job on the worker pool, not awaited; whatever happens
  // to it later, the hook has succeeded. A page it accepts first brings the window forward.
  extractEndpoint_ = platform::launchExtractEndpoint(services_->extractPages.emitter(), [this] {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_->window()));
    gtk_window_present(window_->window());
  });
  // The panels, before the loop runs the page's first call. Dropped before the endpoint.
  panels_ = std::make_unique<ui::Panels>(
      ui::Panels::Services{*core_, *workspace_, *app_, *historyPanel_, *extractEndpoint_});
  panels_->publish(*publisher_);
  panels_->registerCommands(*bridge_);
}

void HostApp::windowClosed() {
  base::spawn(
      [](HostApp& self) -> base::Task<void> {
        if (!co_await base::finishesWithin(self.settle(), kCloseWaitLimit, "[korvi] closing")) {
          base::logLine("[korvi] closing after " + std::to_string(kCloseWaitLimit.count()) +
                        " s with work still running; changes made since may be lost");
        }
        gtk_main_quit();
      }(*this),
      "[korvi] closing");
}

base::Task<void> HostApp::settle() {
  // The views' work first: it issues the writes that the workspace then waits for.
  co_await app_->idle();
  co_await inputBar_->idle();
  co_await cards_->idle();
  // The history panel's pins, renames and deletes, and the settings dialog's saves.
  if (panels_) co_await panels_->idle();
  co_await workspace_->idle();
}

HostApp::StaticConfig HostApp::assembleConfig() const {
  StaticConfig config;
  std::vector<std::string> hashes;
  for (const auto& script : pageScripts_) hashes.push_back(scriptHashSource(script));
  config.contentSecurityPolicy = contentSecurityPolicy(hashes);

  AssetServer files(embeddedAssets(), config.contentSecurityPolicy);
  if (!files.file("/index.html")) throw std::runtime_error("the built-in page has no index.html");
  auto icon = files.file("/favicon.png");
  if (!icon) throw std::runtime_error("the built-in page has no icon");

  config.window.iconPng = std::move(*icon);
  config.window.scripts = pageScripts_;
  config.window.automation = options_.automation;
  return config;
}

}  // namespace host
