#include "host/host_app.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>

#include "base/app_info.h"
#include "base/log.h"
#include "host/page_scripts.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "platform/sql_service.h"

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
    bridgeKey_ = newBridgeKey();
  } catch (const std::exception& e) {
    printFailure(e.what());
    return 1;
  }
  // 2. The scripts the page gets before its own.
  pageScripts_ = pageScripts(bridgeKey_);
  bridge_ = std::make_unique<CommandBridge>(bridgeKey_);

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

  // 5. The windowing toolkit.
  g_set_prgname("korvi");
  g_set_application_name(std::string(base::kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    printFailure("Failed to initialize gtk backend!");
    return 1;
  }

  try {
    // 6. Services that need the toolkit.
    startServices();
    // 7. The main window and its page.
    window_ = std::make_unique<MainWindow>(config.window, *assets_, *bridge_);
    services_.dialogs->setParent(window_->window());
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
  services_.dialogs->setParent(nullptr);
  window_.reset();
  return 0;
}

void HostApp::registerServices() {
  services_.sql = std::make_unique<platform::SqlService>();
  services_.opener = std::make_unique<DesktopOpener>();
  services_.dialogs = std::make_unique<GtkDialogs>(services_.chosenPaths);
  services_.files = std::make_unique<ChosenPathFiles>(services_.chosenPaths);
  // The update service is created here, before the secret store, when it lands.
  services_.secrets = std::make_unique<platform::SecretStore>();
  services_.http = std::make_unique<platform::CurlHttp>();
}

void HostApp::registerPageCommands() {
  bridge_->registerCommand("plugin:opener|open_url",
                           {{"url", ArgType::kString}, {"with", ArgType::kString, false}},
                           [this](base::Json args) -> base::Task<base::Json> {
                             co_await services_.opener->openUrl(args.at("url").get<std::string>());
                             co_return nullptr;
                           });
  bridge_->registerCommand("plugin:window|set_fullscreen", {{"fullscreen", ArgType::kBoolean}},
                           [this](base::Json args) -> base::Task<base::Json> {
                             if (window_) window_->setFullscreen(args.at("fullscreen").get<bool>());
                             co_return nullptr;
                           });
  bridge_->registerCommand("plugin:window|is_fullscreen", {},
                           [this](base::Json) -> base::Task<base::Json> {
                             co_return window_ && window_->isFullscreen();
                           });
}

void HostApp::registerStartupProbe() {
  // For the start-up benchmark only: the page reports its first painted frame, and the
  // host prints the CLOCK_MONOTONIC time of the report on standard output.
  if (!std::getenv(kReportFirstPaintVariable)) return;
  bridge_->registerCommand("plugin:app|first_paint", {}, [](base::Json) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-paint %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    return base::ready(base::Json(nullptr));
  });
}

void HostApp::startServices() {
  // The interface's core (ui/) is created here and handed services_ and *bridge_, once it
  // exists; the services above need nothing started yet.
}

void HostApp::setupHook() {
  // The extract endpoint starts as a job on the worker pool, not awaited; whatever happens
  // to it later, the hook has succeeded. A page it accepts first brings the window forward.
  extractEndpoint_ = platform::launchExtractEndpoint(services_.extractPages, [this] {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_->window()));
    gtk_window_present(window_->window());
  });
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
