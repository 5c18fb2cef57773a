// Undo and redo of typing in a text field, for the fields that need them.
//
// Workaround: the web view binds no undo keys in web content (WebKitGTK 2.50, checked here:
// Ctrl+Z leaves an entry as typed, while the editing command "undo" reverts the typing), so
// a field whose typing must be undoable takes Ctrl+Z, and Ctrl+Shift+Z and Ctrl+Y for redo,
// itself. Remove once the web view binds them.

// Handles a key-down in a text field when it is an undo or redo key; answers whether it was.
export function undoTyping(event: KeyboardEvent): boolean {
  if (!event.ctrlKey || event.altKey || event.metaKey) return false;
  const key = event.key.toLowerCase();
  const command = key === "z" ? (event.shiftKey ? "redo" : "undo") : key === "y" && !event.shiftKey ? "redo" : null;
  if (command === null) return false;
  event.preventDefault();
  // The editing commands are the only way to reach the field's own undo history.
  document.execCommand(command);
  return true;
}
