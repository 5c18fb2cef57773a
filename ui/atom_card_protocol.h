// The atom card's side of the bridge (ui/atom_card.h): the state it publishes as the store
// "card" and its commands, named "card|{operation}" after the card's operations. Every
// command names the card by its atom's id.
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/bridge_schema.h"

namespace ui {

// One piece of media as a tile or a list line draws it.
struct MediaItemView {
  std::string type;  // "image", "video", "audio", "doc", "link"
  std::string url;
  std::optional<std::string> alt;
  std::optional<std::string> text;
  bool og = false;
  std::string glyph;  // what the tile or line shows
  std::string label;  // the tooltip and the line's text: the text, else the alt, else the url
  static constexpr auto fields() {
    using M = MediaItemView;
    return std::tuple{field("type", &M::type),  field("url", &M::url), field("alt", &M::alt),
                      field("text", &M::text),  field("og", &M::og),   field("glyph", &M::glyph),
                      field("label", &M::label)};
  }
};

// The open card: its popup's mode and the state the popup draws.
struct OpenCardView {
  std::string id;
  std::string mode;  // "editing", "unstructured", "insert", "confirmDelete" or "actions"
  bool paletteOpen = false;
  bool editFullscreen = false;
  std::string editTitle;
  std::string editBody;
  // With the media setting on: the page media (syntactic mode, raw content) and the body's
  // Markdown images and links.
  std::vector<MediaItemView> pageMedia;
  std::vector<MediaItemView> bodyImages;
  std::vector<MediaItemView> bodyLinks;
  static constexpr auto fields() {
    using O = OpenCardView;
    return std::tuple{field("id", &O::id),
                      field("mode", &O::mode),
                      field("paletteOpen", &O::paletteOpen),
                      field("editFullscreen", &O::editFullscreen),
                      field("editTitle", &O::editTitle),
                      field("editBody", &O::editBody),
                      field("pageMedia", &O::pageMedia),
                      field("bodyImages", &O::bodyImages),
                      field("bodyLinks", &O::bodyLinks)};
  }
};

// The cards dimmed in link mode, in the shorter of two spellings: with `allBut` every atom
// but `ids` (an active atom lights its line of ancestors and children only), else `ids`
// alone (with no active atom only noise is dimmed). None outside link mode.
struct ShadowView {
  bool allBut = false;
  std::vector<std::string> ids;
  static constexpr auto fields() {
    return std::tuple{field("allBut", &ShadowView::allBut), field("ids", &ShadowView::ids)};
  }
};

// "card": the open card, and the shadowed cards of link mode.
struct CardsState {
  static constexpr std::string_view kName = "card";
  std::optional<OpenCardView> open;
  ShadowView shadow;
  static constexpr auto fields() {
    return std::tuple{field("open", &CardsState::open), field("shadow", &CardsState::shadow)};
  }
};

using CardStores = std::tuple<CardsState>;

// The operations that take the card alone, each named after the card's operation.
template <const std::string_view& Name>
struct CardOperation {
  static constexpr std::string_view kName = Name;
  struct Args {
    std::string id;
    static constexpr auto fields() { return std::tuple{field("id", &Args::id)}; }
  };
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kCardClick = "card|click";
inline constexpr std::string_view kCardShown = "card|shown";
inline constexpr std::string_view kCardExpand = "card|expand";
inline constexpr std::string_view kCardDeepSearch = "card|deepSearch";
inline constexpr std::string_view kCardToggleHead = "card|toggleHead";
inline constexpr std::string_view kCardToggleRelevant = "card|toggleRelevant";
inline constexpr std::string_view kCardTogglePalette = "card|togglePalette";
inline constexpr std::string_view kCardPropagateColor = "card|propagateColor";
inline constexpr std::string_view kCardStartEditing = "card|startEditing";
inline constexpr std::string_view kCardToggleEditFullscreen = "card|toggleEditFullscreen";
inline constexpr std::string_view kCardCancelEdit = "card|cancelEdit";
inline constexpr std::string_view kCardOpenInsertMenu = "card|openInsertMenu";
inline constexpr std::string_view kCardCancelInsert = "card|cancelInsert";
inline constexpr std::string_view kCardInsertAbove = "card|insertAbove";
inline constexpr std::string_view kCardInsertChild = "card|insertChild";
inline constexpr std::string_view kCardIntercalate = "card|intercalate";
inline constexpr std::string_view kCardCancelDelete = "card|cancelDelete";
inline constexpr std::string_view kCardDeleteKeepChain = "card|deleteKeepChain";
inline constexpr std::string_view kCardDeleteAll = "card|deleteAll";
inline constexpr std::string_view kCardCopy = "card|copy";
inline constexpr std::string_view kCardClose = "card|close";
inline constexpr std::string_view kCardRetryUnstructured = "card|retryUnstructured";
inline constexpr std::string_view kCardKeepAsIs = "card|keepAsIs";
// A click on the card outside its popup and title-line buttons.
using CardClickCommand = CardOperation<kCardClick>;
// The card was drawn (or insertingAtomId named it while drawn): the inserted atom's editor
// opens.
using CardShownCommand = CardOperation<kCardShown>;
using CardExpandCommand = CardOperation<kCardExpand>;
using CardDeepSearchCommand = CardOperation<kCardDeepSearch>;
using CardToggleHeadCommand = CardOperation<kCardToggleHead>;
using CardToggleRelevantCommand = CardOperation<kCardToggleRelevant>;
using CardTogglePaletteCommand = CardOperation<kCardTogglePalette>;
using CardPropagateColorCommand = CardOperation<kCardPropagateColor>;
using CardStartEditingCommand = CardOperation<kCardStartEditing>;
using CardToggleEditFullscreenCommand = CardOperation<kCardToggleEditFullscreen>;
using CardCancelEditCommand = CardOperation<kCardCancelEdit>;
using CardOpenInsertMenuCommand = CardOperation<kCardOpenInsertMenu>;
using CardCancelInsertCommand = CardOperation<kCardCancelInsert>;
using CardInsertAboveCommand = CardOperation<kCardInsertAbove>;
using CardInsertChildCommand = CardOperation<kCardInsertChild>;
using CardIntercalateCommand = CardOperation<kCardIntercalate>;
using CardCancelDeleteCommand = CardOperation<kCardCancelDelete>;
using CardDeleteKeepChainCommand = CardOperation<kCardDeleteKeepChain>;
using CardDeleteAllCommand = CardOperation<kCardDeleteAll>;
using CardCopyCommand = CardOperation<kCardCopy>;
using CardCloseCommand = CardOperation<kCardClose>;
using CardRetryUnstructuredCommand = CardOperation<kCardRetryUnstructured>;
using CardKeepAsIsCommand = CardOperation<kCardKeepAsIs>;

// A swatch of the palette: a colour of the palette, or none (the clear swatch).
struct CardSetColorCommand {
  static constexpr std::string_view kName = "card|setColor";
  struct Args {
    std::string id;
    std::optional<std::string> color;
    static constexpr auto fields() {
      return std::tuple{field("id", &Args::id), field("color", &Args::color)};
    }
  };
  using Result = std::nullptr_t;
};

// The editor's texts as they stand: each change (so that they outlive the card's drawing),
// and with Save, which answers once the edit is stored.
struct CardEditTexts {
  std::string id;
  std::string title;
  std::string body;
  static constexpr auto fields() {
    return std::tuple{field("id", &CardEditTexts::id), field("title", &CardEditTexts::title),
                      field("body", &CardEditTexts::body)};
  }
};
struct CardSetEditTextsCommand {
  static constexpr std::string_view kName = "card|setEditTexts";
  using Args = CardEditTexts;
  using Result = std::nullptr_t;
};
struct CardSaveEditCommand {
  static constexpr std::string_view kName = "card|saveEdit";
  using Args = CardEditTexts;
  using Result = std::nullptr_t;
};

// "Delete": asks first when the atom has children on the canvas.
struct CardRequestDeleteCommand {
  static constexpr std::string_view kName = "card|requestDelete";
  struct Args {
    std::string id;
    bool hasChildren = false;
    static constexpr auto fields() {
      return std::tuple{field("id", &Args::id), field("hasChildren", &Args::hasChildren)};
    }
  };
  using Result = std::nullptr_t;
};

using CardCommands =
    std::tuple<CardClickCommand, CardShownCommand, CardExpandCommand, CardDeepSearchCommand,
               CardToggleHeadCommand, CardToggleRelevantCommand, CardTogglePaletteCommand,
               CardSetColorCommand, CardPropagateColorCommand, CardStartEditingCommand,
               CardSetEditTextsCommand, CardToggleEditFullscreenCommand, CardSaveEditCommand,
               CardCancelEditCommand, CardOpenInsertMenuCommand, CardCancelInsertCommand,
               CardInsertAboveCommand, CardInsertChildCommand, CardIntercalateCommand,
               CardRequestDeleteCommand, CardCancelDeleteCommand, CardDeleteKeepChainCommand,
               CardDeleteAllCommand, CardCopyCommand, CardCloseCommand,
               CardRetryUnstructuredCommand, CardKeepAsIsCommand>;

}  // namespace ui
