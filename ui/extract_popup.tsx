// The extract-mode popup: how a page the browser extension sent is to be imported. Modal
// over everything; neither Escape nor a click beside the panel closes it, only its three
// buttons do. The page's title is drawn as text, on one line, cut with an ellipsis.
import { invoke } from "./bridge";
import { stores } from "./state";

const ask = (call: Promise<unknown>) => call.catch(() => {});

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
            <button
              class="extract-mode"
              type="button"
              onClick={() => ask(invoke("app|chooseExtractMode", { mode: "syntactic" }))}
            >
              <span class="extract-mode-name">Syntactic</span>
              <span class="extract-mode-line">Structure from HTML hierarchy</span>
            </button>
            <p class="extract-note">No AI. Reads the page structure directly from its HTML. Fast, preserves the original layout.</p>
          </div>
          <div class="extract-column">
            <button
              class="extract-mode"
              type="button"
              onClick={() => ask(invoke("app|chooseExtractMode", { mode: "semantic" }))}
            >
              <span class="extract-mode-name">Semantic</span>
              <span class="extract-mode-line">Concepts via AI analysis</span>
            </button>
            <label class="extract-noise">
              <input
                type="checkbox"
                checked={extractIncludeNoise.value}
                onChange={(event) => ask(invoke("app|setExtractIncludeNoise", { include: event.currentTarget.checked }))}
              />
              include noise
            </label>
            <p class="extract-note">Uses AI to identify core concepts and reorganize them into meaningful atoms.</p>
          </div>
        </div>
        <button class="extract-cancel" type="button" onClick={() => ask(invoke("app|cancelExtract", {}))}>
          Cancel
        </button>
      </div>
    </div>
  );
}
