/*
 * Builds a GTK window around one WebKit view, loads the start page and carries messages between
 * that page and the command bridge. A page call arrives in onScriptMessage, goes to the bridge's
 * dispatch and is answered through a held reply object; scripts from the bridge travel the other
 * way through runInPage. The message handler, signals and script runner are set up before the load
 * starts, so the first page finds them ready. The GTK window can go before this object does: its
 * destroy handler clears window_ and view_, and code that may run later tests them for null.
 */
#include "host/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/app_info.h"
#include "base/log.h"
#include "base/runtime.h"
#include "host/asset_server.h"
#include "host/context_menu.h"
#include "ui/command_bridge.h"

namespace host {
namespace {

// Hands one page call to the bridge; the reply object is held until the bridge answers
// through it: the result as JSON text (the bridge script parses it), or the error text as
// the promise's rejection.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<MainWindow*>(data);
  // The bridge takes text only, so another kind of value is answered here with an error. TRUE
  // tells WebKit that the message is taken, whether its reply is already given or still to come.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "bridge call refused: malformed message");
    return TRUE;
  }
  platform::GCharPtr text(jsc_value_to_string(value));
  const char* uri = webkit_web_view_get_uri(window->view());
  // WebKit lends the reply only for the length of this handler, while the answer may come later.
  // Both callbacks share this one reference, released with the last of them.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  // Building the result string needs a script context, and the message value that supplied it may
  // be gone by then, so the context gets a reference of its own.
  std::shared_ptr<JSCContext> context(platform::retain(jsc_value_get_context(value)).release(),
                                      platform::GObjectUnref());
  ui::Reply answer{
      [held, context](const base::Json& result) {
        std::string json = result.dump(-1, ' ', false, base::Json::error_handler_t::replace);
        auto reply = platform::adopt(jsc_value_new_string(context.get(), json.c_str()));
        webkit_script_message_reply_return_value(held.get(), reply.get());
      },
      [held](const std::string& error) {
        webkit_script_message_reply_return_error_message(held.get(), error.c_str());
      }};
  window->bridge().dispatch(text.get(), uri ? uri : "", std::move(answer));
  return TRUE;
}

std::filesystem::path userDir(const char* base) {
  return std::filesystem::path(base) / base::kIdentifier;
}

// Returns a reference the caller owns, or null when the data is empty or cannot be decoded; the
// window then simply gets no icon of its own.
GdkPixbuf* iconFromPng(const std::string& png) {
  if (png.empty()) return nullptr;
  auto loader = platform::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), nullptr);
  // Close is called even after a failed write, because a pixbuf loader must be closed before it is
  // released. Joining both calls with && would skip it.
  bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The pixbuf belongs to the loader, which is released on return, so the caller needs a separate
  // reference.
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

// The bridge is kept by reference and used again in the destructor, so it must outlive the window.
// The explicit throws below all come before connectSignals and setScriptRunner, so a failure there
// leaves no callback pointing at a half-built object.
MainWindow::MainWindow(const WindowConfig& config, const AssetServer& assets,
                       ui::CommandBridge& bridge, std::function<void()> onClosed)
    : bridge_(bridge),
      onClosed_(std::move(onClosed)),
      automation_(config.automation),
      startUri_(config.startUri) {
  // Local storage and caches are per user and survive restarts.
  std::string dataDir = userDir(g_get_user_data_dir()).string();
  std::string cacheDir = userDir(g_get_user_cache_dir()).string();
  auto dataManager = platform::adopt(webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
  context_ = platform::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dataManager.get(), nullptr)));
  if (!context_) throw std::runtime_error("cannot create the web context");
  assets.attach(context_.get());

  content_ = platform::adopt(webkit_user_content_manager_new());
  const char* const ourPages[] = {"korvi://*/*", nullptr};
  for (const auto& source : config.scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ourPages, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  std::string handler(ui::kBridgeHandlerName);
  // connectSignals listens under this same name. Both steps come before the load, so the page's
  // first call finds the handler registered and connected.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_.get(), handler.c_str(), nullptr)) {
    throw std::runtime_error("cannot register the bridge's message handler");
  }

  if (automation_) webkit_web_context_set_automation_allowed(context_.get(), TRUE);

  // The context, the content manager and the automation flag can be given to a view only at its
  // creation, hence g_object_new with properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
      "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  if (!view_) throw std::runtime_error("cannot create the web view");
  applyRenderingSettings(config.rendering, webkit_web_view_get_settings(view_));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window_) throw std::runtime_error("cannot create the main window");
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, TRUE);
  if (auto icon = platform::adopt(iconFromPng(config.iconPng))) gtk_window_set_icon(window_, icon.get());
  // The container takes over the view's floating reference. From here view_ is a borrowed pointer
  // that is valid only as long as the window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  paintBackground(config.background);

  connectSignals();
  bridge_.setScriptRunner([this](const std::string& script) { runInPage(script); });

  webkit_web_view_load_uri(view_, startUri_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

MainWindow::~MainWindow() {
  // The runner goes first, so the bridge cannot send a script into a window being taken down.
  // Disconnecting before gtk_widget_destroy keeps the destroy handler from calling onClosed_ for a
  // close that starts here. If the user closed the window earlier, window_ is already null and
  // only the content manager and context are left to disconnect.
  bridge_.setScriptRunner(nullptr);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (window_) {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::paintBackground(const std::string& color) {
  GdkRGBA rgba;
  // A text that is not a colour leaves the default background and never reaches the CSS rule
  // below. A colour is set twice: on the view, for the time before the page paints, and on the
  // window around it.
  if (!gdk_rgba_parse(&rgba, color.c_str())) return;
  webkit_web_view_set_background_color(view_, &rgba);
  auto css = platform::adopt(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + color + "; }";
  if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void MainWindow::connectSignals() {
  // The part after "::" is the signal's detail, which limits the callback to messages sent to this
  // one handler.
  std::string signal = "script-message-with-reply-received::" + std::string(ui::kBridgeHandlerName);
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), this);

  // The old document is gone once the new one commits (until then it still runs and may
  // call), so that is where its calls are settled and its subscriptions end.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<MainWindow*>(data)->bridge_.pageReplaced();
                   }),
                   this);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean {
                     keepOnlyEditingItems(menu);
                     return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu
                   }),
                   nullptr);

  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     // Cleared before onClosed_, because this object lives on while the closing
                     // work finishes: a setFullscreen or runInPage call in that time then finds
                     // null and does nothing.
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->onClosed_();
                   }),
                   this);

  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     // This signal also reports changes such as focus or maximising. Comparing
                     // with the stored value sends the page one event per real change: entering
                     // fullscreen emits true, and losing focus afterwards emits nothing. Changes
                     // made by the window manager are noticed as well.
                     if (fullscreen != self->fullscreen_) {
                       self->fullscreen_ = fullscreen;
                       self->bridge_.emit<ui::FullscreenEvent>(fullscreen);
                     }
                     return FALSE;
                   }),
                   this);

  if (!automation_) return;
  g_signal_connect(
      context_.get(), "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(base::kProductName).c_str());
        webkit_application_info_set_version(info, base::kVersionMajor, base::kVersionMinor,
                                            base::kVersionPatch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(
            session, "create-web-view",
            G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) -> WebKitWebView* {
              // A driver that asks for a view gets the one already in the window; no second view
              // is created.
              return static_cast<MainWindow*>(window)->view();
            }),
            data);
      }),
      this);
}

void MainWindow::runInPage(const std::string& script) {
  // Events go only to our own page, never to whatever the view might show instead.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // With no view, or with another page showing, the script is dropped, not queued. The null
  // callback below means that its result and errors are not reported either.
  if (!uri || !ui::isBuiltInPage(uri)) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Only asks the window manager. fullscreen_ and the page's event follow later, when
// window-state-event reports the change.
void MainWindow::setFullscreen(bool fullscreen) {
  if (!window_) return;
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

}  // namespace host
