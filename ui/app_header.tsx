// The shell's header row: history toggle, new session, undo and redo (touch only), the
// brand, settings, the media switch and the parser-mode label. Hidden in full screen.
// Text is rendered as text; nothing here builds HTML.
import { canRedo, canUndo, fullscreen, includeNoise, parserMode, parserModeLabel, showMedia, touchMode } from "./shell_state";

export function AppHeader() {
  if (fullscreen.value) return null;
  const mode = parserMode.value;
  return (
    <header class="header">
      <button class="header-button" type="button" aria-label="Toggle history" title="Toggle history">
        ≡
      </button>
      <button class="header-button" type="button" aria-label="New session" title="New session">
        +
      </button>
      {touchMode.value && (
        <>
          <button class="header-button" type="button" aria-label="Undo" disabled={!canUndo.value}>
            ↩
          </button>
          <button class="header-button" type="button" aria-label="Redo" disabled={!canRedo.value}>
            ↪
          </button>
        </>
      )}
      <button class="brand" type="button">
        Korvi
      </button>
      <button class="header-button" type="button" aria-label="Settings" title="Settings">
        ⚙
      </button>
      <label class="media-switch" title="Show media in atoms">
        <input
          type="checkbox"
          checked={showMedia.value}
          onChange={(event) => (showMedia.value = event.currentTarget.checked)}
        />
        media
      </label>
      {mode !== "manual" && (
        <span class="header-mode">
          mode: <span class="header-mode-label">{parserModeLabel(mode, includeNoise.value)}</span>
        </span>
      )}
    </header>
  );
}
