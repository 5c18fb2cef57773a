// The page's context menu. A desktop program's page is not a web page: WebKit's default
// menu would offer Reload (which throws the whole interface away), Back, Forward, Stop,
// opening links and images in new windows, and downloads, none of which the program can
// honour. What stays is what editing and copying text needs: Cut, Copy, Paste, Paste as
// plain text, Delete, Select All, the spelling suggestions and choices, emoji, Unicode and
// input methods. A menu with nothing left is not shown at all.
//
// Interface thread (a WebKit signal handler).
#pragma once

typedef struct _WebKitContextMenu WebKitContextMenu;

namespace host {

// True for the stock actions kept (WebKitContextMenuAction values).
bool isEditingAction(int action);

// Removes every other item from `menu`, and the separators left at either end or twice in a
// row.
void keepOnlyEditingItems(WebKitContextMenu* menu);

}  // namespace host
