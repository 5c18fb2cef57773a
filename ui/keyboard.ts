// The window's keyboard handler. The shell's key bindings come with its published state
// ("app".keyBindings, in the order the shell checks them); a key-down that matches one is
// forwarded to the shell ("app|keyDown"), which decides what it does, and its default
// action is suppressed here when the binding says so: that has to happen before the event
// returns, so it cannot wait for the core.
import { send } from "./bridge";
import type { Stores } from "./bridge_protocol";
import { stores } from "./state";

type KeyBinding = Stores["app"]["keyBindings"][number];

// Entries, check boxes and number fields, and text areas: they keep their own keys.
function isTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

function matches(binding: KeyBinding, event: KeyboardEvent, inTextField: boolean): boolean {
  return (
    binding.key === event.key &&
    (binding.ctrl === null || binding.ctrl === event.ctrlKey) &&
    (binding.shift === null || binding.shift === event.shiftKey) &&
    (binding.inTextFields || !inTextField)
  );
}

// Installs the handler on the window; answers the function that removes it.
export function installKeyboard(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const inTextField = isTextField(event.target);
    const binding = stores.app.keyBindings.peek().find((b) => matches(b, event, inTextField));
    if (!binding) return;
    if (binding.preventDefault) event.preventDefault();
    send("app|keyDown", { key: event.key, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, inTextField });
  };
  window.addEventListener("keydown", onKeyDown);
  return () => window.removeEventListener("keydown", onKeyDown);
}
