// The start-up baseline: the least a WebKitGTK program does to show a page. A GTK window
// with a web view loads a one-line page from a custom scheme; when the page has painted
// its first frame it posts a message, and the program prints "first-paint {ns}" (the
// CLOCK_MONOTONIC time) on standard output. It runs until killed.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><title>bare</title><p>Hello</p><script>requestAnimationFrame(() => "
    "setTimeout(() => "
    "window.webkit.messageHandlers.paint.postMessage(0)));</script>";

void printFirstPaint() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("first-paint %lld\n",
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "bare",
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* stream = g_memory_input_stream_new_from_data(
            kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                         "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  g_signal_connect(content, "script-message-received::paint",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     printFirstPaint();
                   }),
                   nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
