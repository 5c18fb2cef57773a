// What the views reach the platform through: the core's services and the desktop's, as
// references to base/'s interfaces, never concrete host types. The window makes one for
// the run from its own services (host/host_app.h); tests make one from real local parts.
// The objects referred to must outlive every view. Interface thread only.
#pragma once

#include "base/core_services.h"
#include "base/desktop.h"
#include "base/extract_page.h"
#include "base/updater.h"

namespace ui {

struct Platform {
  base::CoreServices core;  // SQL, HTTP, secrets, preferences
  base::Dialogs& dialogs;
  base::Files& files;
  base::Opener& opener;
  base::Updater& updater;
  // Pages from the browser extension ("korvi://extract"); subscribe for them.
  base::ExtractPages& extractPages;
};

}  // namespace ui
