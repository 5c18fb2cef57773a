// App, the root view: the header row, the token banner, the dialogs, the canvas and the
// input bar in the main column, the history panel over the left edge, and the extract
// popup over everything. The shell's logic is C++ (ui/app.h); this draws the store "app".
//
// Where the other views mount, with what they are given and how they close:
//   HistoryPanel   first child of .app; open = app.historyOpen; close: "app|setHistoryOpen" false
//   UpdateDialog   after the banner, present while app.availableUpdate is set; dismiss:
//                  "updateDialog|dismiss" (which the core ignores while installing)
//   SettingsModal  open = app.settingsOpen; close: "app|setSettingsOpen" false
//   HelpModal      visible = app.helpVisible; close: "app|setHelpVisible" false
//   Canvas         in the main column, taking the remaining height
//   InputBar       last in the main column, present while app.inputBarShown
//   SearchBox      over the canvas, under the header, present while searchBox.open; closes
//                  itself ("searchBox|close", or Escape through "searchBox|keyDown")
// Layers (styles.css): the history panel, then the dialogs, then the update dialog, then
// the extract popup on top.
import { AppHeader } from "./app_header";
import { Canvas } from "./canvas";
import { ExtractPopup } from "./extract_popup";
import { HelpModal } from "./help_modal";
import { HistoryPanel } from "./history_panel";
import { SettingsModal } from "./settings_modal";
import { InputBar } from "./input_bar";
import { stores } from "./state";
import { SearchBox } from "./search_box";
import { UpdateDialog } from "./update_dialog";

function TokenBanner() {
  return <div class="token-banner">Token budget at 80%+</div>;
}

export function App() {
  const { touchMode, tokenBannerShown, availableUpdate, extractPopupOpen, inputBarShown } = stores.app;
  return (
    <div class={touchMode.value ? "app touch" : "app"}>
      <HistoryPanel />
      <div class="main-column">
        <AppHeader />
        {stores.searchBox.open.value && <SearchBox />}
        {tokenBannerShown.value && <TokenBanner />}
        <SettingsModal />
        <HelpModal />
        {availableUpdate.value && <UpdateDialog update={availableUpdate.value} />}
        <Canvas />
        {inputBarShown.value && <InputBar />}
      </div>
      {extractPopupOpen.value && <ExtractPopup />}
    </div>
  );
}
