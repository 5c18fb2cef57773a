// The shell's header row: history toggle, new session, undo and redo (touch only), the
// brand, search, settings, the media switch and the parser-mode label. Hidden in full screen.
// Every control asks the core; nothing here changes state of its own. Text is rendered as
// text; nothing here builds HTML.
import type { ComponentChildren } from "preact";
import { send, type CommandName } from "./bridge";
import type { Commands } from "./bridge_protocol";
import { MagnifierIcon } from "./search_box";
import { fullscreen, stores } from "./state";

function HeaderButton<C extends CommandName>(props: {
  label: string;
  // The label when not given; false for none.
  tooltip?: boolean | string;
  class?: string;
  disabled?: boolean;
  command: C;
  args: Commands[C]["args"];
  children: ComponentChildren;
}) {
  return (
    <button
      class={props.class ? `header-button ${props.class}` : "header-button"}
      type="button"
      aria-label={props.label}
      title={props.tooltip === false ? undefined : typeof props.tooltip === "string" ? props.tooltip : props.label}
      disabled={props.disabled ?? false}
      onClick={() => send(props.command, props.args)}
    >
      {props.children}
    </button>
  );
}

export function AppHeader() {
  const { touchMode, parserModeShown, parserModeLabel } = stores.app;
  const { canUndo, canRedo } = stores.history;
  if (fullscreen.value) return null;
  return (
    <header class="header">
      <HeaderButton label="Toggle history" command="app|toggleHistory" args={{}}>
        ≡
      </HeaderButton>
      <HeaderButton label="New session" command="app|newSession" args={{}}>
        +
      </HeaderButton>
      {touchMode.value && (
        <>
          <HeaderButton label="Undo" tooltip={false} disabled={!canUndo.value} command="app|undo" args={{}}>
            ↩
          </HeaderButton>
          <HeaderButton label="Redo" tooltip={false} disabled={!canRedo.value} command="app|redo" args={{}}>
            ↪
          </HeaderButton>
        </>
      )}
      <button class="brand" type="button" onClick={() => send("atoms|setActive", { id: null })}>
        Korvi
      </button>
      <HeaderButton label="Search" tooltip="Search (Ctrl+F)" class="search-button" command="searchBox|open" args={{}}>
        <MagnifierIcon />
      </HeaderButton>
      <HeaderButton label="Settings" command="app|setSettingsOpen" args={{ open: true }}>
        ⚙
      </HeaderButton>
      <label class="media-switch" title="Show media in atoms">
        <input
          type="checkbox"
          checked={stores.settings.showMedia.value}
          onChange={(event) => send("app|setShowMedia", { show: event.currentTarget.checked })}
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
