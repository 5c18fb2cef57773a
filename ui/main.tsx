// The page's entry: draws the shell into #app and follows the window's full-screen state.
import { render } from "preact";
import { AppHeader } from "./app_header";
import { invoke, listen } from "./bridge";
import { fullscreen, touchMode } from "./shell_state";

function App() {
  return (
    <div class={touchMode.value ? "app touch" : "app"}>
      <div class="main-column">
        <AppHeader />
        <main class="workspace" />
      </div>
    </div>
  );
}

const root = document.getElementById("app");
if (root) render(<App />, root);

listen("korvi://fullscreen", (record) => (fullscreen.value = record.payload)).catch(() => {});

// The frame after the first one has been painted: the start-up benchmark's mark. The host
// only answers this when it was started for the benchmark.
requestAnimationFrame(() => setTimeout(() => invoke("plugin:app|first_paint", {}).catch(() => {})));
