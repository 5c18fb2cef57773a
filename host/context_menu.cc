/*
 * Reduces a WebKit context menu, in place, to its text editing entries. keepOnlyEditingItems()
 * first collects what stays, with isEditingAction() deciding, and then empties the menu and
 * appends the kept items in their old order.
 */
#include "host/context_menu.h"

#include <webkit2/webkit2.h>

#include <vector>

namespace host {

bool isEditingAction(int action) {
  switch (static_cast<WebKitContextMenuAction>(action)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return true;
    // Whatever is not listed is dropped, custom items and newly added stock actions included.
    default:
      return false;
  }
}

void keepOnlyEditingItems(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Only between two kept items.
      if (!kept.empty() && !webkit_context_menu_item_is_separator(kept.back()))
        kept.push_back(item);
    } else if (isEditingAction(webkit_context_menu_item_get_stock_action(item))) {
      kept.push_back(item);
    }
  }
  // One pop is enough, because the loop above never keeps two separators in a row.
  if (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) kept.pop_back();
  // The menu owns its items: hold the kept ones while the menu is emptied and refilled.
  for (auto* item : kept) g_object_ref_sink(item);
  webkit_context_menu_remove_all(menu);
  for (auto* item : kept) {
    webkit_context_menu_append(menu, item);
    // The menu took its own reference in the append, so the temporary one can go. Dropping it
    // before the append could destroy the item.
    g_object_unref(item);
  }
}

}  // namespace host
