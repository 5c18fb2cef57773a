// The page's entry: the shell's keyboard handler, the theme and touch reports, the mirror
// of the published state, then the App drawn into #app.
import { effect } from "@preact/signals";
import { render } from "preact";
import { App } from "./app";
import { invoke, listen, send } from "./bridge";
import { installKeyboard } from "./keyboard";
import { attachState, collections, fullscreen, stores, synced } from "./state";

installKeyboard();

// The page starts in the theme the host served it with; from the first patch on, the core's.
effect(() => {
  if (synced.value) document.documentElement.dataset.theme = stores.app.theme.value;
});

// The platform's primary pointer, which makes the shell use touch sizing while coarse.
const coarse = window.matchMedia("(pointer: coarse)");
const reportPointer = () => send("app|setCoarsePointer", { coarse: coarse.matches });
coarse.addEventListener("change", reportPointer);

// Read-only access for the window's tests and for inspecting a running page.
Object.defineProperty(window, "__korviState", { value: Object.freeze({ stores, collections, synced }) });

listen("korvi://fullscreen", (record) => (fullscreen.value = record.payload)).catch(() => {});
attachState()
  .then(reportPointer)
  .catch(() => {});

const root = document.getElementById("app");
if (root) render(<App />, root);

// The frame after the first one has been painted: the start-up benchmark's mark. The host
// only answers this when it was started for the benchmark.
requestAnimationFrame(() => setTimeout(() => invoke("plugin:app|first_paint", {}).catch(() => {})));

// The first frame painted with the active session's cards, once start-up has ended: the
// benchmark's second mark. A card is an element carrying its atom's id (data-atom-id).
function reportCardsDrawn() {
  if (document.querySelectorAll("[data-atom-id]").length < collections.atoms.ids.peek().length) {
    requestAnimationFrame(reportCardsDrawn);
    return;
  }
  requestAnimationFrame(() => setTimeout(() => invoke("plugin:app|cards_drawn", {}).catch(() => {})));
}
let cardsProbe = true;
effect(() => {
  if (!cardsProbe || !synced.value || !stores.app.started.value) return;
  cardsProbe = false;
  requestAnimationFrame(reportCardsDrawn);
});
