/*
 * Builds menus from lists of action numbers, filters them with keepOnlyEditingItems() and reads
 * them back as lists. Separators have a number of their own, so one vector comparison covers which
 * items stay, their order and where the separators stand.
 */
#include "host/context_menu.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

namespace host {
namespace {

// Stock actions are not negative, so this value cannot be mistaken for one.
constexpr int kSeparator = -1;

std::vector<int> actionsOf(WebKitContextMenu* menu) {
  std::vector<int> actions;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    actions.push_back(webkit_context_menu_item_is_separator(item)
                          ? kSeparator
                          : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

TEST(ContextMenuTest, OnlyTheEditingItemsStay) {
  // The page row ends empty, since its separator has no kept item before it. The link row shows
  // that copying a link's address is a different action from Copy. In the text field row the
  // double separator becomes one, and the last separator goes because the item after it is
  // removed.
  struct Case {
    const char* spot;
    std::vector<int> before;
    std::vector<int> after;
  } cases[] = {
      {"the page itself",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh menu, released at the end of its iteration. New items start with a
    // floating reference, which the menu takes over on append.
    auto menu = platform::adopt(webkit_context_menu_new());
    for (int action : c.before) {
      webkit_context_menu_append(
          menu.get(), action == kSeparator ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(
                                                 static_cast<WebKitContextMenuAction>(action)));
    }
    keepOnlyEditingItems(menu.get());
    EXPECT_EQ(actionsOf(menu.get()), c.after) << c.spot;
  }
}

}  // namespace
}  // namespace host
