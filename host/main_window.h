// The main window (label "main"): a GTK window holding the WebKit view that shows the
// built-in page, with the bridge's script-message handler and the injected page scripts.
//
// Construction builds the web context (our scheme, per-user storage, automation when
// asked), the view and the window, both in the page's background colour until the page
// draws, and starts loading the page. When the window has been closed, `onClosed` is
// called: the program ends its run from there. In automation mode the context accepts
// WebKitWebDriver's session and hands it this view. When the view commits a new document
// (a reload, a navigation), the bridge is told, so that the old page's calls and
// subscriptions end with it. The page's context menu offers only what editing text needs
// (host/context_menu.h): no Reload, no navigation.
//
// Owned by HostApp for the run; the AssetServer and CommandBridge must outlive it.
// Interface thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/rendering.h"
#include "platform/gobject_ptr.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ui {
class CommandBridge;
}

namespace host {

class AssetServer;

struct WindowConfig {
  std::string label = "main";
  std::string title = "Korvi";
  int width = 1280;  // inner size, logical pixels
  int height = 860;
  std::string iconPng;  // 32 x 32 RGBA
  std::string startUri = "korvi://localhost/index.html";
  std::vector<std::string> scripts;  // run before the page's own, in order
  bool automation = false;
  // What the window and the view show until the page draws: the theme's background.
  std::string background = "#0e0e0f";
  // How the view paints (host/rendering.h).
  Rendering rendering;
};

class MainWindow {
 public:
  // Throws std::runtime_error when the window or its view cannot be made.
  MainWindow(const WindowConfig& config, const AssetServer& assets, ui::CommandBridge& bridge,
             std::function<void()> onClosed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  ui::CommandBridge& bridge() const { return bridge_; }

  void setFullscreen(bool fullscreen);
  bool isFullscreen() const { return fullscreen_; }

 private:
  void connectSignals();
  void paintBackground(const std::string& color);
  void runInPage(const std::string& script);

  ui::CommandBridge& bridge_;
  std::function<void()> onClosed_;
  bool automation_ = false;
  bool fullscreen_ = false;
  std::string startUri_;
  platform::GObjectPtr<WebKitWebContext> context_;
  platform::GObjectPtr<WebKitUserContentManager> content_;
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by window_
};

}  // namespace host
