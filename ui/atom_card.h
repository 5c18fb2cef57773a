// The atom card's logic: what a card shows of its atom (the cut title, whether the body
// differs from it, whether "+" may expand it, which mode its popup is in), the state each
// card keeps for itself (palette, editor, insert choices, delete confirmation), and every
// action of the card in its order over the stores: the click (paste as child in drop mode,
// pick a link end in link mode, else open), the expansions by parser mode, head mode and
// the relevance mark, colours and their propagation down the subtree, editing, inserting,
// copying and deleting; with the media of the open card.
//
// AtomCards serves every card of the canvas; a card is named by its atom's id. The state
// of a card lives here, not in the page, so that it outlives the card's drawing (a card
// scrolled out of view and back, or closed by a click on the canvas, reopens in the same
// mode); it goes when the card leaves the canvas (retain). Only cards whose state differs
// from the fresh one are kept.
//
// Work the card starts without waiting (expansions, a link, the save of a paste) runs as
// background work whose failure is logged under its tag; idle() waits for it. The page
// media of the open card are found on a thread of their own (extractPageMediaInBackground)
// and published when found. The stores and the settings record must outlive this object,
// and this object the work it started. Interface thread only (checked at every mutator);
// every change of a card's state, and the arrival of page media, notifies subscribers once;
// the stores notify their own.
//
// The page reaches the cards through the commands of ui/atom_card_protocol.h
// (registerCommands) and draws them from the store "card" (publish) with the atoms' rows.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/observable.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "base/write_chain.h"
#include "model/settings.h"
#include "model/types.h"
#include "store/atom_store.h"
#include "store/clipboard.h"
#include "store/expansion.h"
#include "store/link_store.h"
#include "store/session_store.h"
#include "ui/atom_card_protocol.h"
#include "ui/page_media.h"
#include "ui/view_state.h"

namespace ui {

class App;
class CommandBridge;
class Core;
class Publisher;
class Workspace;

// ---- what a card shows ---------------------------------------------------------------

// A longer title is cut to this many characters (UTF-16 units) and "…" appended.
inline constexpr std::size_t kTitleLimit = 60;

std::string displayTitle(std::string_view title);
// The trimmed body is not empty and differs from the trimmed title.
bool hasDistinctBody(const model::Atom& atom);
// Raw content to expand, not parsed yet, no children on the canvas, not unstructured.
bool canExpand(const model::Atom& atom, bool hasChildren);

struct PaletteColor {
  std::string_view label;  // the swatch's tooltip
  std::string_view value;  // stored in the atom's color
};

inline constexpr std::array<PaletteColor, 6> kColorPalette{{{"Dark red", "#7a1a1a"},
                                                            {"Dark blue", "#1b3464"},
                                                            {"Terracotta", "#b85c38"},
                                                            {"Green", "#25d366"},
                                                            {"Ochre", "#c8861a"},
                                                            {"Azure", "#2b7fd4"}}};

// The colour as "#rrggbb", for propagation: a "#" value with six (or eight) hex digits
// as written, one with three (or four) doubled out; rgb(r,g,b) or rgba(r,g,b,...) with
// decimal numbers (blanks allowed after the commas) rounded, held within 0..255 and
// written in lower-case hex. Anything else gives nothing.
std::optional<std::string> hexColor(std::string_view color);
// The faded colour of a descendant `level` generations down (1 for a child) of an atom
// coloured `hex` ("#rrggbb"): "rgba(r,g,b,a)" with a = max(0.12, 0.72^level) written with
// two decimals.
std::string fadedColor(std::string_view hex, int level);

// ---- the state a card keeps ----------------------------------------------------------

struct CardState {
  bool paletteOpen = false;
  bool editing = false;
  bool editFullscreen = false;
  std::string editTitle;
  std::string editBody;
  bool confirmDelete = false;
  bool insertMenuOpen = false;

  bool operator==(const CardState&) const = default;
};

// The popup's mode: the first that applies, in this order.
enum class PopupMode { kEditing, kUnstructured, kInsert, kConfirmDelete, kActions };
PopupMode popupMode(const CardState& state, bool unstructured);
// "editing", "unstructured", "insert", "confirmDelete", "actions".
std::string_view popupModeName(PopupMode mode);

// What the open card lists of its media: the page media (syntactic mode, raw content) and
// the body's Markdown media.
struct CardMedia {
  std::vector<MediaItem> page;
  BodyMedia body;

  bool operator==(const CardMedia&) const = default;
};

// ---- the cards -----------------------------------------------------------------------

class AtomCards : public base::Observable {
 public:
  struct Stores {
    ViewState& view;
    store::AtomStore& atoms;
    store::Expansions& expansions;
    store::LinkStore& links;
    store::Clipboard& clipboard;
    store::SessionStore& sessions;
    const model::Settings& settings;    // the live record
    base::Observable& settingsChanges;  // notifies when it changes (the settings store)
    // The shell's noise filter, which decides with head mode and collapse which cards the
    // canvas shows.
    std::function<bool()> includeNoise = [] { return true; };
  };
  explicit AtomCards(Stores stores);
  ~AtomCards();
  AtomCards(const AtomCards&) = delete;
  AtomCards& operator=(const AtomCards&) = delete;

  // The card's state; the fresh state for a card that has none.
  const CardState& state(const std::string& id) const;
  // Every card whose state is not the fresh one.
  const std::unordered_map<std::string, CardState>& states() const { return states_; }
  // Forgets the state of every card not among `shown` (they left the canvas). Done by
  // itself once per turn of the loop after the atoms, the sessions or the view changed,
  // against the atoms the canvas shows.
  void retain(const std::unordered_set<std::string>& shown);

  // A click on the card outside its popup and its title-line buttons.
  void click(const std::string& id);
  // "+": splits by Markdown ("ai"), by page structure ("syntactic"), else asks the parse
  // model; then the card closes.
  void expand(const std::string& id);
  // "DeepSearch": the chain exploration in "syntactic" mode, else the model decomposition;
  // then the card closes.
  void deepSearch(const std::string& id);

  // Head mode: leaves it on the head (the card stays open), else enters it and closes.
  void toggleHead(const std::string& id);
  void toggleRelevant(const std::string& id);  // and closes the card

  void togglePalette(const std::string& id);
  // Sets or (with nothing) clears the colour, pushes one snapshot, closes the palette.
  void setColor(const std::string& id, std::optional<std::string> color);
  // Every descendant, depth first, fades from the atom's colour (or loses its own when the
  // atom has none or it cannot be read); one snapshot after the walk; the palette stays.
  void propagateColor(const std::string& id);

  // The editor: starts with the atom's texts; the page hands each change of the texts.
  void startEditing(const std::string& id);
  void setEditTexts(const std::string& id, std::string title, std::string body);
  void toggleEditFullscreen(const std::string& id);
  // Trims both texts; commits them unless the title is empty. Either way the editor
  // closes, once the edit is stored (a failed write is logged, memory keeps the edit).
  // The page's Save hands the texts as they stand with it.
  base::Task<void> saveEdit(std::string id);
  base::Task<void> saveEdit(std::string id, std::string title, std::string body);
  void cancelEdit(const std::string& id);
  // A card has appeared: when it is the atom just inserted, its editor opens.
  void cardShown(const std::string& id);

  void openInsertMenu(const std::string& id);
  void cancelInsert(const std::string& id);
  // Each leaves the insert choices and closes the card; the new atom opens in its editor.
  void insertAbove(const std::string& id);
  void insertChild(const std::string& id);
  void intercalate(const std::string& id);

  // "Delete": asks first when the atom has children on the canvas, else deletes it at once.
  void requestDelete(const std::string& id, bool hasChildren);
  void cancelDelete(const std::string& id);
  void deleteKeepChain(const std::string& id);
  void deleteAll(const std::string& id);

  void copy(const std::string& id);  // and closes the card
  // "×": leaves every mode (editor, delete confirmation, insert choices, palette) and closes.
  void close(const std::string& id);

  // The unstructured root: a retry with a stronger model, or accepting it as it is (and
  // closing the card).
  void retryUnstructured(const std::string& id);
  void keepAsIs(const std::string& id);

  // The media of the open card, when the media setting is on: computed when asked and
  // again only when the atom's raw content or body, the session's address or the parser
  // mode changed. Empty lists when no card is open. The page media are found in the
  // background: until they are (and when they are found, this notifies), the list is empty.
  const CardMedia& openCardMedia();

  // The store "card": the open card's mode, state and media, and link mode's shadowed cards.
  CardsState published();
  void registerCommands(CommandBridge& bridge);
  void publish(Publisher& publisher);

  // Completes when all work the cards started has finished, page media included.
  base::Task<void> idle();

 private:
  // Changes the card's state (dropping it when it becomes fresh) and notifies.
  template <typename Change>
  void change(const std::string& id, Change change);
  // Closes the card when it is the open one (not another card opened meanwhile).
  void closeCard(const std::string& id);
  void endEditing(const std::string& id);
  // Leaves the insert choices, closes the card, then inserts with `operation`.
  void insert(const std::string& id, void (ViewState::*operation)(const std::string&));
  void dropOn(const std::string& id, std::size_t entry);
  void pickLinkEnd(const std::string& id);
  void startWork(base::Task<void> work, std::string label);
  // The ids of the atoms the canvas shows (the active session's, after the noise filter,
  // head mode and collapse).
  std::unordered_set<std::string> shownIds() const;
  // A store changed: the states of cards that left the canvas go, once this turn is over.
  void scheduleRetain();
  void findPageMedia(store::AtomPtr atom, std::optional<std::string> url);
  ShadowView shadow() const;

  ViewState& view_;
  store::AtomStore& atoms_;
  store::Expansions& expansions_;
  store::LinkStore& links_;
  store::Clipboard& clipboard_;
  store::SessionStore& sessions_;
  const model::Settings& settings_;
  base::ThreadCheck thread_{"cards"};

  std::function<bool()> includeNoise_;
  base::Observable& settingsChanges_;

  std::unordered_map<std::string, CardState> states_;
  base::BackgroundWork work_;
  std::vector<base::Subscription> subscriptions_;
  bool retainScheduled_ = false;
  // Lets a posted turn find out that the cards are gone.
  std::shared_ptr<AtomCards*> self_ = std::make_shared<AtomCards*>(this);

  // The inputs openCardMedia last computed from, and its result.
  struct MediaInputs {
    store::AtomPtr atom;
    std::optional<std::string> url;
    bool pageMedia = false;
  };
  std::optional<MediaInputs> mediaInputs_;
  CardMedia media_;
  PageMediaSearch pageSearch_;
};

// The stores of the cards as the window wires them: the workspace's, the core's settings and
// the shell's noise filter.
AtomCards::Stores cardStores(Core& core, Workspace& workspace, const App& app);

}  // namespace ui
