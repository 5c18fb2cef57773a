// What the canvas draws beside the cards: on the field, the link midpoint markers and the
// head bar; over the view, the controls (fit, full screen, link mode), the clipboard tray,
// the loading dots, the empty state and the media panel; above the whole workspace, the
// link popover. All of it reads the published stores and calls the core; text is drawn as
// text.
import { signal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { invoke, send } from "./bridge";
import type { Point } from "./canvas_index";
import { openLink } from "./open_link";
import { fullscreen, stores } from "./state";

export interface ViewNow {
  scroll: Point;
  size: { width: number; height: number };
}

// ---- on the field --------------------------------------------------------------------

const MARKER_SIZE = 12;

export function LinkMarkers() {
  if (!stores.view.skiaActive.value) return null;
  return (
    <>
      {stores.canvas.linkLines.value.map((link) => (
        <div
          key={link.linkId}
          class={link.hasNote ? "canvas-marker has-note" : "canvas-marker"}
          data-link-id={link.linkId}
          style={{ left: `${link.middle.x - MARKER_SIZE / 2}px`, top: `${link.middle.y - MARKER_SIZE / 2}px` }}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            // The click opens the popover; the window must not see it and close it again.
            e.stopPropagation();
            send("canvas|openLinkPopover", {
              linkId: link.linkId,
              at: { x: e.clientX, y: e.clientY },
              windowWidth: window.innerWidth,
            });
          }}
        />
      ))}
    </>
  );
}

export function HeadBar() {
  const bar = stores.canvas.headBar.value;
  if (!bar) return null;
  return (
    <div class="canvas-headbar" style={{ left: `${bar.at.x}px`, top: `${bar.at.y}px`, width: `${bar.width}px` }}>
      <span class="canvas-headbar-trail">
        {bar.titles.map((title, i) => (
          <>
            {i > 0 && <span class="canvas-headbar-separator">›</span>}
            <span class="canvas-headbar-title">{title}</span>
          </>
        ))}
      </span>
      <button type="button" class="canvas-headbar-exit" title="Exit head mode" onClick={() => send("atoms|clearHead", {})}>
        ↩
      </button>
    </div>
  );
}

// ---- over the view -----------------------------------------------------------------------

function Controls({ view }: { view: () => ViewNow }) {
  const linkMode = stores.view.skiaActive.value;
  const full = fullscreen.value;
  return (
    <div class="canvas-controls">
      <div class="canvas-controls-row">
        <button type="button" class="canvas-control" title="Fit all atoms in view" onClick={() => send("canvas|fitView", {})}>
          ⊡
        </button>
        <button
          type="button"
          class="canvas-control"
          title={full ? "Exit fullscreen" : "Fullscreen"}
          onClick={() => send("plugin:window|set_fullscreen", { fullscreen: !full })}
        >
          {full ? "⤡" : "⤢"}
        </button>
      </div>
      <button
        type="button"
        class={linkMode ? "canvas-control canvas-skia on" : "canvas-control canvas-skia"}
        title="Toggle Skia connection layer"
        aria-pressed={linkMode}
        onClick={() => send("atoms|setSkiaActive", { active: !linkMode })}
      >
        SKIA
      </button>
      <ClipboardTray view={view} />
    </div>
  );
}

function ClipboardTray({ view }: { view: () => ViewNow }) {
  const entries = stores.clipboard.entries.value;
  const pending = stores.clipboard.pendingDropIndex.value;
  if (entries.length === 0) return null;
  return (
    <div class="canvas-tray">
      {entries.map((entry, index) => {
        const armed = pending === index;
        return (
          <div key={`${entry.timestamp}-${index}`} class={armed ? "canvas-chip armed" : "canvas-chip"}>
            <span class="canvas-chip-title" title={entry.rootTitle}>
              {entry.rootTitle}
            </span>
            <button
              type="button"
              class="canvas-chip-button"
              title="Paste at canvas center"
              onClick={() => send("canvas|pasteAtCenter", { index, ...view() })}
            >
              Paste
            </button>
            <button
              type="button"
              class={armed ? "canvas-chip-button armed" : "canvas-chip-button"}
              title="Paste as child of a specific atom"
              onClick={() => (armed ? send("clipboard|cancelDrop", {}) : send("clipboard|startDrop", { index }))}
            >
              ↳
            </button>
            <button
              type="button"
              class="canvas-chip-button"
              title="Remove from clipboard"
              onClick={() => send("clipboard|remove", { index })}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}

function Loading() {
  return (
    <div class="canvas-loading" role="status" aria-label="Loading">
      <span />
      <span />
      <span />
    </div>
  );
}

function EmptyState() {
  return (
    <div class="canvas-empty">
      <p class="canvas-empty-line">Type in the input below to create your first atom.</p>
      <p class="canvas-empty-line small">Or use the Korvi Chrome extension to import any web page.</p>
      <button type="button" class="canvas-empty-button" onClick={() => send("canvas|createBlankAtom", {})}>
        + Create a blank atom
      </button>
    </div>
  );
}

const GLYPHS = { image: "⬜", video: "▶", audio: "♪", doc: "⎗", link: "↗" } as const;

function MediaPanel() {
  const media = stores.canvas.media.value;
  if (media.length === 0) return null;
  return (
    <div class="canvas-media">
      {media.map((item, i) => (
        <button
          key={`${item.type}-${item.url}-${i}`}
          type="button"
          class="canvas-media-tile"
          title={item.text ?? item.alt ?? item.url}
          onClick={() => void openLink(item.url)}
        >
          {GLYPHS[item.type]}
        </button>
      ))}
    </div>
  );
}

export function CanvasOverlays({ view }: { view: () => ViewNow }) {
  const { showsEmptyState, showsLoading } = stores.canvas;
  return (
    <>
      <Controls view={view} />
      {showsLoading.value && <Loading />}
      {showsEmptyState.value && <EmptyState />}
      <MediaPanel />
    </>
  );
}

// ---- the link popover ------------------------------------------------------------------

// The note as typed in the popover's text area.
const draft = signal("");

export function LinkPopover() {
  const popover = stores.canvas.popover.value;
  const area = useRef<HTMLTextAreaElement>(null);
  const editing = popover?.editing ?? false;
  useEffect(() => {
    if (editing) area.current?.focus();
  }, [editing]);
  useEffect(() => {
    // Any click that reaches the window closes it; clicks inside it stop there.
    const close = () => {
      if (stores.canvas.popover.peek()) send("canvas|closeLinkPopover", {});
    };
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, []);
  if (!popover) return null;
  return (
    <div
      class="canvas-popover"
      style={{ left: `${popover.at.x}px`, top: `${popover.at.y}px` }}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <div class="canvas-popover-header">
        <span>Skia link</span>
        <button type="button" class="canvas-popover-close" onClick={() => send("canvas|closeLinkPopover", {})}>
          ×
        </button>
      </div>
      {editing ? (
        <textarea
          ref={area}
          class="canvas-popover-note-input"
          rows={3}
          placeholder="Add a note…"
          value={draft.value}
          onInput={(e) => (draft.value = e.currentTarget.value)}
        />
      ) : popover.note ? (
        <p class="canvas-popover-note">{popover.note}</p>
      ) : (
        <p class="canvas-popover-note empty">No note</p>
      )}
      <div class="canvas-popover-buttons">
        {editing ? (
          <button
            type="button"
            class="canvas-popover-button"
            onClick={() => invoke("canvas|saveLinkNote", { text: draft.value }).catch(() => {})}
          >
            Save
          </button>
        ) : (
          <button
            type="button"
            class="canvas-popover-button"
            onClick={() => {
              draft.value = popover.note;
              send("canvas|editLinkNote", {});
            }}
          >
            Edit note
          </button>
        )}
        <button type="button" class="canvas-popover-button danger" onClick={() => send("canvas|deleteLink", {})}>
          Delete link
        </button>
      </div>
    </div>
  );
}
