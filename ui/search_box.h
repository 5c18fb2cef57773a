// The search box over the canvas: its text, the search of every session's atoms run once
// typing pauses (kSearchDebounce, timed on the interface loop, so a burst of keys costs one
// query), the selection among the hits, and the opening of a hit: its session becomes the
// active one as the history panel opens it (HistoryPanel::openSession, the same code), then
// the atom's card is revealed (ViewState::reveal: opened, its chain flashing, the canvas
// scrolled to it; a noise atom turns the shell's noise display on) and the box closes. The searching itself is the "search" store's
// (store/search_store.h), which drops a late answer for an earlier text.
//
// Ctrl+F (the shell's key, App::searchRequested) and the header's magnifier open the box; in
// an open box Ctrl+F asks the page to select the field's text. Escape, or a click beside
// the box, closes it and forgets the text; opening a hit closes it and keeps the text, so
// the next Ctrl+F shows the same search again, run anew.
//
// The workspace, the history panel and the shell must outlive the box, and the box every
// task it started (idle() waits for them). Interface thread only (checked at every
// mutator); every change of the box's state notifies subscribers once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "base/write_chain.h"
#include "store/types.h"
#include "ui/app.h"
#include "ui/command_bridge.h"
#include "ui/history_panel.h"
#include "ui/publisher.h"
#include "ui/search_box_protocol.h"
#include "ui/workspace.h"

namespace ui {

// How long typing must pause before the text is searched.
inline constexpr std::chrono::milliseconds kSearchDebounce{150};

// What a key does in the open box.
enum class SearchKey { kNext, kPrevious, kOpen, kClose };
std::optional<SearchKey> searchKey(const std::string& key);

// The selection after `step` (+1 down, -1 up) from `selected` among `count` hits: held
// within the list, the first hit when nothing was selected, none without hits.
std::optional<std::int64_t> moveSelection(std::optional<std::int64_t> selected, int step,
                                          std::int64_t count);

class SearchBox : public base::Observable {
 public:
  SearchBox(Workspace& workspace, HistoryPanel& history, App& app);
  SearchBox(const SearchBox&) = delete;
  SearchBox& operator=(const SearchBox&) = delete;

  // The state as the page sees it.
  SearchBoxState state() const;

  // Opens the box (searching again any text it kept), or, when open, asks the page to focus
  // the field and select its text.
  void open();
  // Closes the box and forgets its text and results; a search still waiting is dropped.
  void close();
  // The field's text: the results follow once typing has paused for kSearchDebounce. A
  // text without a word empties them at once.
  void setText(std::string text);
  // The selection, one hit down (+1) or up (-1).
  void move(int step);
  // Opens the selected hit, or the hit `index` (a click). Completes once its session is
  // active and its card revealed; an atom no longer in its session is not revealed. While
  // the text's search has not answered, openSelected searches it at once and opens its
  // best hit.
  base::Task<void> openSelected();
  base::Task<void> openHit(std::int64_t index);
  base::Task<void> keyDown(std::string key);

  void registerCommands(CommandBridge& bridge);
  void publish(Publisher& publisher);

  // Completes when every search the box started has answered.
  base::Task<void> idle();

 private:
  // The hits in the list's order.
  std::vector<const store::SearchHit*> hits() const;
  void startSearch(bool now);
  void followResults();
  void hide();

  Workspace& workspace_;
  HistoryPanel& history_;
  App& app_;
  bool open_ = false;
  std::string text_;
  std::optional<std::int64_t> selected_;
  std::int64_t focusRequest_ = 0;
  // The debounce's round: a newer text makes a waiting search give up.
  std::uint64_t round_ = 0;
  bool waiting_ = false;  // a search waits for typing to pause
  std::vector<store::SearchGroup> seen_;
  base::Subscription results_;
  base::Subscription searchKey_;
  base::BackgroundWork searches_;
  base::ThreadCheck thread_{"search box"};
};

}  // namespace ui
