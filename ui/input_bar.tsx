// InputBar, the strip under the canvas: the token warning, the trigger ("Write or paste.",
// or "Thinking…" with a sweeping bar while a question is on its way) and the text box it
// opens. The logic is C++ (ui/input_bar.h); this draws the store "inputBar".
//
// The text area is the user's while the box is open: it starts with the kept text, sends
// every change to the core ("inputBar|setInputText") and is never rewritten from the
// published state, so typing never waits for the core. Its keys go to the core as the
// shell's do (ui/keyboard.ts), with the text box's own bindings. Text is rendered as text.
import { useLayoutEffect, useRef } from "preact/hooks";
import { send } from "./bridge";
import { keyPress, matchKey } from "./keyboard";
import { stores } from "./state";

const close = () => send("inputBar|setPopupOpen", { open: false });

// Grows the text area with its text; the style sheet's minimum and maximum bound it.
function fit(area: HTMLTextAreaElement): void {
  area.style.height = "auto";
  area.style.height = `${area.scrollHeight + area.offsetHeight - area.clientHeight}px`;
}

function TextBox() {
  const { sending, canSend, keyBindings } = stores.inputBar;
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.value = stores.inputBar.inputText.peek();
    fit(element);
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing) return; // the input method's own Enter
    if (matchKey(keyBindings.peek(), event, true)) send("inputBar|keyDown", keyPress(event, true));
  };
  const onInput = (event: Event) => {
    const element = event.currentTarget as HTMLTextAreaElement;
    fit(element);
    send("inputBar|setInputText", { text: element.value });
  };
  return (
    <div class="modal-layer" onClick={(event) => event.target === event.currentTarget && close()}>
      <div class="input-panel" role="dialog" aria-modal="true" aria-label="Ask the model">
        <textarea
          ref={area}
          class="input-text"
          placeholder="Write or paste."
          disabled={sending.value}
          onInput={onInput}
          onKeyDown={onKeyDown}
        />
        <div class="input-footer">
          <span class="input-hint">Shift+Enter for newline · Esc to close</span>
          <button
            class="input-send"
            type="button"
            aria-label="Send"
            disabled={!canSend.value}
            onClick={() => send("inputBar|send", {})}
          >
            {sending.value ? "…" : "→"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function InputBar() {
  const { sending, popupOpen } = stores.inputBar;
  const thinking = sending.value;
  return (
    <footer class="input-bar">
      {stores.sessions.tokenWarning.value && <div class="input-warning">Token budget at 80%+</div>}
      <button
        class={thinking ? "input-trigger thinking" : "input-trigger"}
        type="button"
        onClick={() => send("inputBar|setPopupOpen", { open: true })}
      >
        {thinking ? "Thinking…" : "Write or paste."}
      </button>
      {popupOpen.value && <TextBox />}
    </footer>
  );
}
