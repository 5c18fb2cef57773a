// The shell's header row: history toggle, new session, undo and redo (touch only), the
// brand, settings, the media switch and the parser-mode label. Hidden in full screen.
// Every control asks the core; nothing here changes state of its own. Text is rendered as
// text; nothing here builds HTML.
import { invoke } from "./bridge";
import { fullscreen, stores } from "./state";

const ask = (call: Promise<unknown>) => call.catch(() => {});

export function AppHeader() {
  const { touchMode, parserModeShown, parserModeLabel } = stores.app;
  const { canUndo, canRedo } = stores.history;
  if (fullscreen.value) return null;
  return (
    <header class="header">
      <button
        class="header-button"
        type="button"
        aria-label="Toggle history"
        title="Toggle history"
        onClick={() => ask(invoke("app|toggleHistory", {}))}
      >
        ≡
      </button>
      <button
        class="header-button"
        type="button"
        aria-label="New session"
        title="New session"
        onClick={() => ask(invoke("app|newSession", {}))}
      >
        +
      </button>
      {touchMode.value && (
        <>
          <button
            class="header-button"
            type="button"
            aria-label="Undo"
            disabled={!canUndo.value}
            onClick={() => ask(invoke("app|undo", {}))}
          >
            ↩
          </button>
          <button
            class="header-button"
            type="button"
            aria-label="Redo"
            disabled={!canRedo.value}
            onClick={() => ask(invoke("app|redo", {}))}
          >
            ↪
          </button>
        </>
      )}
      <button class="brand" type="button" onClick={() => ask(invoke("atoms|setActive", { id: null }))}>
        Korvi
      </button>
      <button
        class="header-button"
        type="button"
        aria-label="Settings"
        title="Settings"
        onClick={() => ask(invoke("app|setSettingsOpen", { open: true }))}
      >
        ⚙
      </button>
      <label class="media-switch" title="Show media in atoms">
        <input
          type="checkbox"
          checked={stores.settings.showMedia.value}
          onChange={(event) => ask(invoke("app|setShowMedia", { show: event.currentTarget.checked }))}
        />
        media
      </label>
      {parserModeShown.value && (
        <span class="header-mode">
          mode: <span class="header-mode-label">{parserModeLabel.value}</span>
        </span>
      )}
    </header>
  );
}
