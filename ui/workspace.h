// The interface stores of one run, made together over the core in their construction order:
// "sessions", "history", "skia", "atoms" with its expansions and the view state the canvas
// and the cards share, "clipboard" and "search". The "settings" and "usage" stores are the
// core's (ui/core.h).
//
// publish() registers every one of them, and the core's two, with the publisher under its
// store's name (ui/published_stores.h); registerCommands() makes the plain store operations
// of ui/store_protocol.h callable by the page.
//
// One Workspace per run, made after the core on the interface thread; the core must outlive
// it, and it must outlive the publisher, the views and every task started on its stores.
// Interface thread only.
#pragma once

#include "store/atom_store.h"
#include "store/clipboard.h"
#include "store/expansion.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/search_store.h"
#include "store/session_store.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/publisher.h"
#include "ui/view_state.h"

namespace ui {

class Workspace {
 public:
  explicit Workspace(Core& core);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  void publish(Publisher& publisher);
  void registerCommands(CommandBridge& bridge);

  // Completes when the stores' background writes have finished and every database write
  // issued so far is in the file.
  base::Task<void> idle();

  Core& core;
  store::SessionStore sessions;
  store::History history;
  store::LinkStore links;
  store::AtomStore atoms;
  store::Expansions expansions;
  ViewState view;
  store::Clipboard clipboard;
  store::SearchStore search;
};

}  // namespace ui
