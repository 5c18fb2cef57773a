#include "host/desktop_services.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "platform/gobject_ptr.h"

namespace host {
namespace {

std::optional<std::optional<std::string>> scriptedAnswer() {
  const char* value = std::getenv(std::string(kScriptedDialogVariable).c_str());
  if (!value) return std::nullopt;
  if (*value == '\0') return std::optional<std::string>{};
  return std::optional<std::string>{value};
}

// Built as a named variable before it is handed on: GCC 12 destroys a braced temporary
// twice when it is an argument of an awaited call inside a coroutine.
struct DialogRequest {
  bool save = false;
  std::optional<std::string> title;
  std::optional<std::string> defaultPath;
  std::vector<base::FileFilter> filters;
};

// The chooser's "response" handler, owned by its connection: it carries the answer back.
struct DialogAnswer {
  base::OneShot<std::optional<std::string>> done;

  void operator()(GtkNativeDialog* dialog, gint response) {
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      platform::GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
      if (chosen) path = chosen.get();
    }
    done.setValue(std::move(path));  // a second response is ignored
  }
};

base::Task<std::optional<std::string>> runDialog(GtkWindow* parent, DialogRequest request) {
  const char* title =
      request.title ? request.title->c_str() : (request.save ? "Save File" : "Open File");
  // This frame holds the chooser until it has answered; the handler holds only the answer.
  auto dialog = platform::adopt(gtk_file_chooser_native_new(
      title, parent, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr));
  auto* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtkFilter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtkFilter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtkFilter);  // the chooser takes the floating ref
  }
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.defaultPath) {
      std::filesystem::path proposed(*request.defaultPath);
      if (proposed.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
  } else if (request.defaultPath) {
    gtk_file_chooser_set_current_folder(chooser, request.defaultPath->c_str());
  }

  base::OneShot<std::optional<std::string>> done;
  platform::connectOwned<void(GtkNativeDialog*, gint)>(dialog.get(), "response",
                                                       DialogAnswer{done});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
  co_return co_await done;
}

// The scripted answer when tests set one, else the user's; a chosen path is granted for
// the rest of the run.
base::Task<std::optional<std::string>> choose(ChosenPaths& chosen, GtkWindow* parent,
                                              DialogRequest request) {
  auto answer = scriptedAnswer();
  if (!answer) answer = co_await runDialog(parent, std::move(request));
  if (*answer) chosen.add(**answer);
  co_return *answer;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaced whole, never truncated first: a failed or interrupted save leaves the file
// the user had.
void writeFile(const std::string& path, const std::string& contents) {
  try {
    base::replaceFile(path, contents, {.followLink = true});
  } catch (const base::FileStepError& error) {
    throw std::runtime_error(path + ": " + error.code().message());
  }
}

// Plain functions, not lambdas inside the coroutines: GCC 12 destroys a coroutine
// parameter twice when a lambda in the coroutine body captures it.
base::Task<std::string> readOnWorker(const std::string& path) {
  return base::onWorker([path] { return readFile(path); });
}

base::Task<void> writeOnWorker(const std::string& path, std::string contents) {
  return base::onWorker([path, contents = std::move(contents)] { writeFile(path, contents); });
}

}  // namespace

void ChosenPaths::add(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool ChosenPaths::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

base::Task<std::optional<std::string>> GtkDialogs::open(base::OpenDialogOptions options) {
  DialogRequest request{false, options.title, options.defaultPath, options.filters};
  return choose(chosen_, parent_, std::move(request));
}

base::Task<std::optional<std::string>> GtkDialogs::save(base::SaveDialogOptions options) {
  DialogRequest request{true, options.title, options.defaultPath, options.filters};
  return choose(chosen_, parent_, std::move(request));
}

base::Task<std::string> ChosenPathFiles::readTextFile(std::string path) {
  if (!chosen_.contains(path)) throw std::runtime_error("forbidden path: " + path);
  co_return co_await readOnWorker(path);
}

base::Task<void> ChosenPathFiles::writeTextFile(std::string path, std::string contents) {
  if (!chosen_.contains(path)) throw std::runtime_error("forbidden path: " + path);
  co_await writeOnWorker(path, std::move(contents));
}

bool isOpenableUrl(std::string_view url) {
  auto startsWith = [url](std::string_view prefix) {
    return url.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return startsWith("mailto:") || startsWith("tel:") || startsWith("http://") ||
         startsWith("https://");
}

base::Task<void> DesktopOpener::openUrl(std::string url) {
  if (!isOpenableUrl(url)) throw std::runtime_error("Not allowed to open url " + url);
  GError* raw = nullptr;
  // Starts the handler and returns; the handler's own run is not waited for.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    platform::GErrorPtr error(raw);
    throw std::runtime_error(error->message);
  }
  co_return;
}

}  // namespace host
