// The window's keyboard handler. The shell's key bindings come with its published state
// ("app".keyBindings, in the order the shell checks them); a key-down that matches one is
// forwarded to the shell ("app|keyDown"), which decides what it does, and its default
// action is suppressed here when the binding says so: that has to happen before the event
// returns, so it cannot wait for the core. The input bar's text box does the same with its
// own bindings (matchKey, keyPress).
import { send } from "./bridge";
import type { Stores } from "./bridge_protocol";
import { stores } from "./state";

export type KeyBinding = Stores["app"]["keyBindings"][number];

// Entries, check boxes and number fields, and text areas: they keep their own keys.
function isTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

function held(wanted: boolean | null, down: boolean): boolean {
  return wanted === null || wanted === down;
}

function matches(binding: KeyBinding, event: KeyboardEvent, inTextField: boolean): boolean {
  return (
    binding.key === event.key &&
    held(binding.ctrl, event.ctrlKey) &&
    held(binding.shift, event.shiftKey) &&
    held(binding.alt, event.altKey) &&
    held(binding.meta, event.metaKey) &&
    (binding.inTextFields || !inTextField)
  );
}

// The first of `bindings` the key-down matches; its default is suppressed when it says so.
export function matchKey(
  bindings: readonly KeyBinding[],
  event: KeyboardEvent,
  inTextField: boolean,
): KeyBinding | undefined {
  const binding = bindings.find((b) => matches(b, event, inTextField));
  if (binding?.preventDefault) event.preventDefault();
  return binding;
}

// The key-down as the core's key handlers take it.
export function keyPress(event: KeyboardEvent, inTextField: boolean) {
  const { key, ctrlKey, shiftKey, altKey, metaKey } = event;
  return { key, ctrlKey, shiftKey, altKey, metaKey, inTextField };
}

// The undo keys of a text field. WebKitGTK binds none (GTK 3's text widgets have no undo),
// so the page gives entries and text areas the ones every desktop program has: Ctrl+Z
// undoes the field's editing, Ctrl+Shift+Z and Ctrl+Y redo it.
function textFieldEdit(event: KeyboardEvent): "undo" | "redo" | undefined {
  if (!event.ctrlKey || event.altKey || event.metaKey) return undefined;
  if (event.key === "z" && !event.shiftKey) return "undo";
  if (event.key === "Z" || event.key === "y") return "redo";
  return undefined;
}

// Installs the handler on the window; answers the function that removes it.
export function installKeyboard(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const inTextField = isTextField(event.target);
    if (matchKey(stores.app.keyBindings.peek(), event, inTextField)) send("app|keyDown", keyPress(event, inTextField));
    const edit = inTextField ? textFieldEdit(event) : undefined;
    if (edit) {
      event.preventDefault();
      document.execCommand(edit);
    }
  };
  window.addEventListener("keydown", onKeyDown);
  return () => window.removeEventListener("keydown", onKeyDown);
}
