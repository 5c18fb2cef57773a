// The update dialog: the update the start-up check found, with its notes, offered for
// installation now ("Install & Restart") or not now ("Later", the close button, a click on
// the backdrop). Its logic is C++ (ui/update_dialog.h): this draws the stores "app" (the
// update) and "updateDialog" (the installation's progress) and asks the core for the
// rest; while installing, the core ignores a dismissal and the buttons are disabled.
// The notes are drawn as text, never as markup.
import { useRef } from "preact/hooks";
import { send } from "./bridge";
import type { Stores } from "./bridge_protocol";
import { stores } from "./state";

type UpdateOffer = NonNullable<Stores["app"]["availableUpdate"]>;

const dismiss = () => send("updateDialog|dismiss", {});

export function UpdateDialog(props: { update: UpdateOffer }) {
  const { update } = props;
  const { installing, statusText, progress, failed } = stores.updateDialog;
  const busy = installing.value;
  // Only a click that both starts and ends on the backdrop dismisses: a text selection
  // dragged out of the panel does not.
  const pressedOnBackdrop = useRef(false);
  return (
    <div
      class="modal-layer update-layer"
      onPointerDown={(event) => (pressedOnBackdrop.current = event.target === event.currentTarget)}
      onClick={(event) => {
        if (pressedOnBackdrop.current && event.target === event.currentTarget) dismiss();
      }}
    >
      <div class="update-panel" role="dialog" aria-modal="true" aria-labelledby="update-title">
        <div class="update-header">
          <span id="update-title" class="update-title">
            Update available
          </span>
          <button class="update-close" type="button" aria-label="Close" disabled={busy} onClick={dismiss}>
            ×
          </button>
        </div>
        <div class="update-version">Version {update.version}</div>
        {update.body && <p class="update-notes">{update.body}</p>}
        {(busy || failed.value) && (
          <div class="update-progress">
            <div class="update-status">{statusText.value}</div>
            {busy && (
              <div class="update-track">
                <div class="update-bar" style={{ width: `${progress.value}%` }} />
              </div>
            )}
          </div>
        )}
        <div class="update-actions">
          <button class="update-later" type="button" disabled={busy} onClick={dismiss}>
            Later
          </button>
          <button class="update-install" type="button" disabled={busy} onClick={() => send("updateDialog|install", {})}>
            {busy ? "Installing…" : "Install & Restart"}
          </button>
        </div>
      </div>
    </div>
  );
}
