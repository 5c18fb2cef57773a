// AtomCard: one atom on the canvas, closed (title line, preview, badges and buttons) or
// open (the popup under it, in one of its five modes, and the enlarged editor). The card's
// logic is C++ (ui/atom_card.h): this draws the atom's row, the view state, the store
// "card" and the settings, and sends the card's commands. Every text is drawn as text.
//
// A card redraws when its own atom or its own state changes: it reads its atom's row
// signal, and every store field it reads is narrowed to this card (`useComputed`), so a
// change that concerns another card leaves it alone. The seam with the canvas that mounts
// it is ui/atom_card_props.ts.
import { computed, signal, useComputed, useSignal, useSignalEffect, type Signal } from "@preact/signals";
import { render, type ComponentChildren, type JSX } from "preact";
import { useLayoutEffect, useMemo, useRef } from "preact/hooks";
import type { Collections, Stores } from "./bridge_protocol";
import { invoke, send } from "./bridge";
import { CANVAS_AREA_SELECTOR, type AtomCardProps } from "./atom_card_props";
import { collections, stores } from "./state";
import { undoTyping } from "./text_undo";

type OpenCard = NonNullable<Stores["card"]["open"]>;
type MediaItem = OpenCard["pageMedia"][number];

// The palette, in its order: the tooltip and the value stored in the atom's colour.
const PALETTE = [
  { label: "Dark red", value: "#7a1a1a" },
  { label: "Dark blue", value: "#1b3464" },
  { label: "Terracotta", value: "#b85c38" },
  { label: "Green", value: "#25d366" },
  { label: "Ochre", value: "#c8861a" },
  { label: "Azure", value: "#2b7fd4" },
] as const;

// Link mode's dimmed cards, as a set for every card to look itself up in.
const shadow = computed(() => {
  const { allBut, ids } = stores.card.shadow.value;
  return { allBut, ids: new Set(ids) };
});

function isShadowed(id: string): boolean {
  const { allBut, ids } = shadow.value;
  return allBut ? !ids.has(id) : ids.has(id);
}

// Keeps the event from the card, the slot and the canvas.
const stop = (event: Event) => event.stopPropagation();
const kept = { onClick: stop, onDblClick: stop, onMouseDown: stop, onPointerDown: stop };

// Draws `children` in a layer of its own at the end of the page's body, out of the canvas's
// scaled field, for what must cover the whole window.
function BodyLayer({ children }: { children: ComponentChildren }) {
  const host = useMemo(() => document.createElement("div"), []);
  useLayoutEffect(() => {
    document.body.appendChild(host);
    return () => {
      render(null, host);
      host.remove();
    };
  }, [host]);
  useLayoutEffect(() => render(<>{children}</>, host));
  return null;
}

// A popup button: its icon, and its label unless the settings ask for icons only; the label
// is its accessible name either way.
function ActionButton(props: {
  icon: ComponentChildren;
  label: string;
  tooltip?: string;
  class?: string | undefined;
  disabled?: boolean;
  onClick: () => void;
}) {
  const labels = stores.settings.showButtonLabels.value;
  return (
    <button
      type="button"
      class={`card-action${props.class ? ` ${props.class}` : ""}`}
      title={props.tooltip}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <span class="card-action-icon" aria-hidden="true">
        {props.icon}
      </span>
      {labels && <span class="card-action-label">{props.label}</span>}
    </button>
  );
}

// The cluster layout's sign: three strokes fanning down from one point.
function FanIcon() {
  return (
    <svg class="card-fan" viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
      <path d="M5 1 L1.5 9 M5 1 L5 9 M5 1 L8.5 9" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" />
    </svg>
  );
}

// Opens a media address through the host's opener. An address it refuses (any scheme but
// http, https, mailto and tel) is refused: its text is shown and the view never navigates.
function openAddress(url: string, refused: Signal<string | null>) {
  refused.value = null;
  invoke("plugin:opener|open_url", { url }).catch((error: unknown) => {
    refused.value = typeof error === "string" ? error : String(error);
  });
}

function MediaTiles({ items, refused }: { items: MediaItem[]; refused: Signal<string | null> }) {
  return (
    <div class="card-media-tiles">
      {items.map((item) => (
        <button
          type="button"
          class="card-media-tile"
          title={item.label}
          aria-label={item.label}
          onClick={() => openAddress(item.url, refused)}
        >
          {item.glyph}
        </button>
      ))}
    </div>
  );
}

function MediaList({ items, refused }: { items: MediaItem[]; refused: Signal<string | null> }) {
  return (
    <ul class="card-media-list">
      {items.map((item) => (
        <li>
          <button type="button" class="card-media-line" title={item.url} onClick={() => openAddress(item.url, refused)}>
            <span class="card-media-glyph" aria-hidden="true">
              {item.glyph}
            </span>
            <span class="card-media-text">{item.label}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

interface Editor {
  title: Signal<string>;
  body: Signal<string>;
}

// Whether the field is wholly outside the part of the canvas shown.
function outsideView(area: Element, field: HTMLElement): boolean {
  const shown = area.getBoundingClientRect();
  const box = field.getBoundingClientRect();
  return box.right <= shown.left || box.left >= shown.right || box.bottom <= shown.top || box.top >= shown.bottom;
}

// The title field takes the focus when the editor is drawn. Drawn out of view (an inserted
// atom before the scroll to it, an open card drawn again far away as the zoom comes back
// from the overview), it waits until the canvas shows it whole: focusing it at once would
// make WebKit scroll the view to it, whatever the focus options say. It then takes the
// focus only if nothing else has taken it meanwhile.
function useTitleFocus(field: { current: HTMLInputElement | null }, autoFocus: boolean): void {
  useLayoutEffect(() => {
    const title = field.current;
    if (!autoFocus || !title) return;
    const area = title.closest(CANVAS_AREA_SELECTOR);
    if (!area || !outsideView(area, title)) {
      title.focus();
      return;
    }
    const watch = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        watch.disconnect();
        const active = document.activeElement;
        if (!active || active === document.body) title.focus();
      },
      { root: area, threshold: 1 },
    );
    watch.observe(title);
    return () => watch.disconnect();
  }, [autoFocus]);
}

// The editor's fields, inline and enlarged alike: Enter in the title and Save save, Escape
// in either field and Cancel cancel; Ctrl+Z undoes typing; the text area keeps its own
// wheel.
function EditorFields({ id, editor, autoFocus }: { id: string; editor: Editor; autoFocus: boolean }) {
  const titleField = useRef<HTMLInputElement>(null);
  useTitleFocus(titleField, autoFocus);
  const changed = () => send("card|setEditTexts", { id, title: editor.title.value, body: editor.body.value });
  const save = () => send("card|saveEdit", { id, title: editor.title.value, body: editor.body.value });
  const cancel = () => send("card|cancelEdit", { id });
  const keys = (event: KeyboardEvent) => {
    if (event.key === "Escape") cancel();
    else undoTyping(event);
  };
  return (
    <>
      <input
        ref={titleField}
        class="card-edit-title"
        type="text"
        placeholder="Title"
        value={editor.title.value}
        onInput={(event) => {
          editor.title.value = event.currentTarget.value;
          changed();
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.isComposing) {
            event.preventDefault();
            save();
          } else keys(event);
        }}
      />
      <textarea
        class="card-edit-body"
        rows={4}
        placeholder="Body"
        value={editor.body.value}
        onInput={(event) => {
          editor.body.value = event.currentTarget.value;
          changed();
        }}
        onKeyDown={keys}
        onWheel={stop}
      />
      <div class="card-row">
        <ActionButton icon="✓" label="Save" class="card-save" onClick={save} />
        <ActionButton icon="✕" label="Cancel" onClick={cancel} />
      </div>
    </>
  );
}

function EnlargedEditor({ id, editor }: { id: string; editor: Editor }) {
  const exit = () => send("card|toggleEditFullscreen", { id });
  return (
    <div class="card-editor-backdrop" onClick={exit} onMouseDown={stop} onPointerDown={stop} onDblClick={stop}>
      <div class="card-editor-dialog" role="dialog" aria-modal="true" aria-label="Edit atom" {...kept}>
        <button type="button" class="card-corner-button" title="Exit fullscreen" aria-label="Exit fullscreen" onClick={exit}>
          ⤡
        </button>
        <EditorFields id={id} editor={editor} autoFocus={true} />
      </div>
    </div>
  );
}

type AtomRow = Collections["atoms"];

interface PopupProps {
  atom: AtomRow;
  open: OpenCard;
  hasChildren: boolean;
  head: boolean;
  parsing: boolean;
  retrying: boolean;
}

function CloseButton({ id }: { id: string }) {
  return (
    <button type="button" class="card-corner-button" title="Close" aria-label="Close" onClick={() => send("card|close", { id })}>
      ×
    </button>
  );
}

function ActionsMode({ atom, open, hasChildren, head, parsing }: PopupProps) {
  const id = atom.id;
  const refused = useSignal<string | null>(null);
  const showMedia = stores.settings.showMedia.value;
  const bodyMedia = [...open.bodyImages, ...open.bodyLinks];
  return (
    <>
      <CloseButton id={id} />
      <div class="card-row">
        <ActionButton
          icon={head ? "◆" : "◇"}
          label={head ? "Head" : "Set head"}
          tooltip="Make this atom the head of the current view"
          onClick={() => send("card|toggleHead", { id })}
        />
        <ActionButton
          icon={atom.relevant ? "●" : "○"}
          label="Relevant"
          tooltip="Mark as relevant"
          class={atom.relevant ? "card-relevant-on" : undefined}
          onClick={() => send("card|toggleRelevant", { id })}
        />
        <ActionButton
          icon="⊕"
          label={parsing ? "Searching…" : "DeepSearch"}
          tooltip="DeepSearch"
          class="card-deep"
          disabled={parsing}
          onClick={() => send("card|deepSearch", { id })}
        />
        <ActionButton icon="◉" label="Colors" tooltip="Color" onClick={() => send("card|togglePalette", { id })} />
      </div>
      {open.paletteOpen && (
        <div class="card-palette">
          <button
            type="button"
            class={`card-swatch card-swatch-clear${atom.color === null ? " marked" : ""}`}
            title="Clear"
            aria-label="Clear"
            onClick={() => send("card|setColor", { id, color: null })}
          >
            ✕
          </button>
          {PALETTE.map((swatch) => (
            <button
              type="button"
              class={`card-swatch${atom.color === swatch.value ? " marked" : ""}`}
              style={{ background: swatch.value }}
              title={swatch.label}
              aria-label={swatch.label}
              onClick={() => send("card|setColor", { id, color: swatch.value })}
            />
          ))}
          <button
            type="button"
            class="card-swatch card-swatch-propagate"
            title={atom.color !== null ? "Propagate color to all children (fading)" : "Clear color from all children"}
            aria-label={atom.color !== null ? "Propagate color to all children (fading)" : "Clear color from all children"}
            onClick={() => send("card|propagateColor", { id })}
          >
            ↓
          </button>
        </div>
      )}
      <div class="card-row card-row-second">
        <ActionButton icon="✎" label="Edit" tooltip="Edit atom" class="card-blue" onClick={() => send("card|startEditing", { id })} />
        <ActionButton icon="+" label="Insert" tooltip="Insert a new atom" class="card-blue" onClick={() => send("card|openInsertMenu", { id })} />
        <ActionButton icon="✂" label="Copy" tooltip="Copy atom and subtree to clipboard" class="card-blue" onClick={() => send("card|copy", { id })} />
        <ActionButton icon="✕" label="Delete" tooltip="Delete atom" class="card-danger" onClick={() => send("card|requestDelete", { id, hasChildren })} />
      </div>
      {atom.body.length > 0 ? <div class="card-body">{atom.body}</div> : <div class="card-body card-body-empty">-empty-</div>}
      {showMedia && open.pageMedia.length > 0 && <MediaTiles items={open.pageMedia} refused={refused} />}
      {showMedia && bodyMedia.length > 0 && <MediaList items={bodyMedia} refused={refused} />}
      {refused.value !== null && (
        <div class="card-refused" role="alert">
          {refused.value}
        </div>
      )}
    </>
  );
}

function UnstructuredMode({ atom, retrying }: PopupProps) {
  const id = atom.id;
  return (
    <>
      <CloseButton id={id} />
      <p class="card-text">No structure detected. Try again with a more capable model, or keep as-is and explore manually.</p>
      <div class="card-row">
        <ActionButton
          icon="↺"
          label={retrying ? "Analyzing…" : "Try with better model"}
          disabled={retrying}
          onClick={() => send("card|retryUnstructured", { id })}
        />
        <ActionButton icon="✓" label="Keep as-is" disabled={retrying} onClick={() => send("card|keepAsIs", { id })} />
      </div>
    </>
  );
}

function InsertMode({ atom, hasChildren }: PopupProps) {
  const id = atom.id;
  return (
    <>
      <p class="card-text">Insert a new atom:</p>
      <div class="card-row">
        <ActionButton icon="↑" label="Above" tooltip="Insert between this atom and its parent" onClick={() => send("card|insertAbove", { id })} />
        <ActionButton icon="↓" label="Child" tooltip="Add a new child branch" onClick={() => send("card|insertChild", { id })} />
        {hasChildren && (
          <ActionButton
            icon="⊥"
            label="Intercalate"
            tooltip="Insert between this atom and all its children"
            onClick={() => send("card|intercalate", { id })}
          />
        )}
        <ActionButton icon="✕" label="Cancel" onClick={() => send("card|cancelInsert", { id })} />
      </div>
    </>
  );
}

function DeleteMode({ atom }: PopupProps) {
  const id = atom.id;
  return (
    <>
      <p class="card-text">
        Delete <b>{atom.title}</b>?
      </p>
      <div class="card-row">
        <ActionButton
          icon="↑"
          label="Keep chain"
          tooltip="Delete this atom only — children are re-parented"
          class="card-danger"
          onClick={() => send("card|deleteKeepChain", { id })}
        />
        <ActionButton
          icon="✕"
          label="Delete all"
          tooltip="Delete this atom and all its descendants"
          class="card-danger"
          onClick={() => send("card|deleteAll", { id })}
        />
        <ActionButton icon="✕" label="Cancel" onClick={() => send("card|cancelDelete", { id })} />
      </div>
    </>
  );
}

// Where the popup is moved to stay in view: left by `shiftX` (field units), or above the card.
interface Placement {
  shiftX: number;
  above: boolean;
}
const PLACED: Placement = { shiftX: 0, above: false };

// The popup's placement correction, measured once the popup is drawn: 8 px inside the
// window's right edge, and above the card (6 px above) when it would end lower than 8 px
// above the bottom of the canvas area.
function place(popup: HTMLElement): Placement {
  const box = popup.getBoundingClientRect();
  const scale = popup.offsetWidth > 0 ? box.width / popup.offsetWidth : 1;
  const limitRight = document.documentElement.clientWidth - 8;
  const area = popup.closest(CANVAS_AREA_SELECTOR);
  const limitBottom = (area ? area.getBoundingClientRect().bottom : window.innerHeight) - 8;
  return {
    shiftX: box.right > limitRight ? (limitRight - box.right) / scale : 0,
    above: box.bottom > limitBottom,
  };
}

function Popup(props: PopupProps) {
  const { open } = props;
  const editing = open.mode === "editing";
  const popup = useRef<HTMLDivElement>(null);
  const placement = useSignal<Placement>(PLACED);
  // Measured each time the card opens and when the editor is enlarged or shrunk again.
  useLayoutEffect(() => {
    placement.value = PLACED;
    const element = popup.current;
    if (element) placement.value = place(element);
  }, [open.editFullscreen]);

  const texts = useEditorTexts(open, editing);

  const { shiftX, above } = placement.value;
  const style: JSX.CSSProperties = shiftX !== 0 ? { marginLeft: `${shiftX}px` } : {};
  return (
    <div
      ref={popup}
      class={`card-popup${editing ? " editing" : ""}${above ? " above" : ""}${stores.settings.showButtonLabels.value ? "" : " icons-only"}`}
      style={style}
      {...kept}
    >
      {editing && texts && (
        <>
          <button
            type="button"
            class="card-corner-button"
            title="Fullscreen"
            aria-label="Fullscreen"
            onClick={() => send("card|toggleEditFullscreen", { id: open.id })}
          >
            ⤢
          </button>
          <EditorFields id={open.id} editor={texts} autoFocus={!open.editFullscreen} />
          {open.editFullscreen && (
            <BodyLayer>
              <EnlargedEditor id={open.id} editor={texts} />
            </BodyLayer>
          )}
        </>
      )}
      {open.mode === "unstructured" && <UnstructuredMode {...props} />}
      {open.mode === "insert" && <InsertMode {...props} />}
      {open.mode === "confirmDelete" && <DeleteMode {...props} />}
      {open.mode === "actions" && <ActionsMode {...props} />}
    </div>
  );
}

// The editor's texts while it is shown: taken from the card's state when the editor
// appears (that state outlives this drawing), then kept here as they are typed, so that
// typing never waits for the core.
function useEditorTexts(open: OpenCard, editing: boolean): Editor | null {
  const texts = useRef<Editor | null>(null);
  if (!editing) texts.current = null;
  else texts.current ??= { title: signal(open.editTitle), body: signal(open.editBody) };
  return texts.current;
}

// The closed card's preview: two lines of the body, and "···" when it does not fit them,
// measured after every drawing.
function Preview({ body }: { body: string }) {
  const text = useRef<HTMLDivElement>(null);
  const overflows = useSignal(false);
  useLayoutEffect(() => {
    const element = text.current;
    if (element) overflows.value = element.scrollHeight > element.clientHeight + 1;
  });
  return (
    <>
      <div ref={text} class="atom-card-preview">
        {body}
      </div>
      {overflows.value && <div class="atom-card-more">···</div>}
    </>
  );
}

export function AtomCard({ atom: id, depth, hasChildren }: AtomCardProps) {
  const row = collections.atoms.row(id);
  // Each store field narrowed to this card: the card redraws when the answer changes.
  const open = useComputed(() => {
    const card = stores.card.open.value;
    return card !== null && card.id === id && stores.view.expandedAtomId.value === id ? card : null;
  });
  const active = useComputed(() => stores.view.activeAtomId.value === id);
  const head = useComputed(() => stores.view.headAtomId.value === id);
  const collapsed = useComputed(() => stores.view.collapsedAtomIds.value.includes(id));
  const cluster = useComputed(() => stores.view.clusterAtomIds.value.includes(id));
  const parsing = useComputed(() => stores.expansions.deepParsingIds.value.includes(id));
  const retrying = useComputed(() => stores.expansions.retryingIds.value.includes(id));
  const linkSource = useComputed(() => stores.skia.linkSourceId.value === id);
  const shadowed = useComputed(() => stores.view.skiaActive.value && isShadowed(id));
  const dropTarget = stores.clipboard.pendingDropIndex.value !== null;

  // A newly inserted atom opens in its editor once its card is drawn.
  useSignalEffect(() => {
    if (stores.view.insertingAtomId.value === id) send("card|shown", { id });
  });

  if (!row) return null;
  const atom = row.value;
  const card = open.value;
  const canExpand = atom.expandable && !hasChildren;
  const level = depth <= 0 ? 0 : depth === 1 ? 1 : 2;
  const classes = ["atom-card", `depth-${level}`];
  if (card) classes.push("open");
  if (active.value) classes.push("active");
  if (head.value) classes.push("head");
  if (atom.relevant) classes.push("relevant");
  if (atom.unstructured) classes.push("unstructured");
  if (atom.color !== null) classes.push("colored");
  if (linkSource.value) classes.push("link-source");
  if (shadowed.value) classes.push("shadowed");
  if (dropTarget) classes.push("drop-target");
  if (parsing.value) classes.push("parsing");
  const style: JSX.CSSProperties = atom.color !== null ? { borderLeftColor: atom.color } : {};

  return (
    <div class={classes.join(" ")} data-atom-id={id} style={style} onClick={() => send("card|click", { id })}>
      <div class="atom-card-title-line">
        <span class="atom-card-title" title={atom.title}>
          {atom.displayTitle}
        </span>
        {atom.unstructured && !card && (
          <span class="atom-card-unstructured" title="Structure not detected">
            ~
          </span>
        )}
        {head.value && (
          <span class="atom-card-head-mark" aria-label="Head">
            ◆
          </span>
        )}
        {canExpand && (
          <span class="atom-card-buttons" {...kept}>
            <button
              type="button"
              class="atom-card-expand"
              aria-label={parsing.value ? "Expanding…" : "Expand"}
              disabled={parsing.value}
              onClick={() => send("card|expand", { id })}
            >
              {parsing.value ? "…" : "+"}
            </button>
          </span>
        )}
        {hasChildren && (
          <span class="atom-card-buttons atom-card-tree" {...kept}>
            <button
              type="button"
              class={`atom-card-collapse${collapsed.value ? "" : " turned"}`}
              aria-label={collapsed.value ? "Expand" : "Collapse"}
              onClick={() => send("atoms|toggleCollapse", { id })}
            >
              ›
            </button>
            <button
              type="button"
              class="atom-card-layout"
              aria-label={cluster.value ? "Column layout" : "Cluster layout"}
              onClick={() => send("atoms|toggleCluster", { id })}
            >
              {cluster.value ? <FanIcon /> : "|"}
            </button>
          </span>
        )}
      </div>
      {stores.settings.previewDescription.value && !card && atom.hasDistinctBody && <Preview body={atom.body} />}
      {parsing.value && <div class="atom-card-sweep" />}
      {card && (
        <Popup
          atom={atom}
          open={card}
          hasChildren={hasChildren}
          head={head.value}
          parsing={parsing.value}
          retrying={retrying.value}
        />
      )}
    </div>
  );
}
