// The extract-mode popup: how a page the browser extension sent is to be imported. Modal
// over everything; neither Escape nor a click beside the panel closes it, only its three
// buttons do. The page's title is drawn as text, on one line, cut with an ellipsis.
import { send } from "./bridge";
import { stores } from "./state";

function ModeButton(props: { mode: "syntactic" | "semantic"; name: string; line: string }) {
  return (
    <button class="extract-mode" type="button" onClick={() => send("app|chooseExtractMode", { mode: props.mode })}>
      <span class="extract-mode-name">{props.name}</span>
      <span class="extract-mode-line">{props.line}</span>
    </button>
  );
}

export function ExtractPopup() {
  const { extractTitle, extractIncludeNoise } = stores.app;
  const title = extractTitle.value;
  return (
    <div class="modal-layer extract-layer">
      <div class="extract-panel" role="dialog" aria-modal="true" aria-labelledby="extract-heading">
        <h2 id="extract-heading" class="extract-heading">
          How to import this page?
        </h2>
        {title !== null && (
          <div class="extract-title" title={title}>
            {title}
          </div>
        )}
        <div class="extract-columns">
          <div class="extract-column">
            <ModeButton mode="syntactic" name="Syntactic" line="Structure from HTML hierarchy" />
            <p class="extract-note">No AI. Reads the page structure directly from its HTML. Fast, preserves the original layout.</p>
          </div>
          <div class="extract-column">
            <ModeButton mode="semantic" name="Semantic" line="Concepts via AI analysis" />
            <label class="extract-noise">
              <input
                type="checkbox"
                checked={extractIncludeNoise.value}
                onChange={(event) => send("app|setExtractIncludeNoise", { include: event.currentTarget.checked })}
              />
              include noise
            </label>
            <p class="extract-note">Uses AI to identify core concepts and reorganize them into meaningful atoms.</p>
          </div>
        </div>
        <button class="extract-cancel" type="button" onClick={() => send("app|cancelExtract", {})}>
          Cancel
        </button>
      </div>
    </div>
  );
}
