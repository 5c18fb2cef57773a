// Canvas: the workspace field. The core decides everything about it (ui/canvas.h: the shown
// cards, the field and its origin, the zoom, drags, lines, the head bar, the popover); this
// draws what the stores "canvas" and "canvasCards" publish and handles what needs the DOM:
// scrolling and panning, pointer input, measuring the drawn cards, moving the dragged cards.
//
// Drawing many cards (measured on a machine without a GPU: docs/architecture.md):
// - the field is one element scaled by the zoom, whose size and transform an effect writes
//   directly; the card slots inside it are absolutely placed;
// - only the cards within MOUNT_MARGIN pixels of the view are mounted, found through a grid
//   (ui/canvas_index.ts); the card list is drawn again only when that set changes;
// - lines, the dot grid and, below OVERVIEW_ZOOM, the cards themselves (no card DOM at all)
//   are drawn in one 2D canvas under the field (ui/canvas_lines.ts);
// - a drag moves the dragged slots' DOM nodes directly and the core writes the positions
//   once, at the release.
// - while the zoom moves, the cards' shadows are drawn unblurred (ZOOM_REST_MS).
import { effect, signal } from "@preact/signals";
import { useLayoutEffect, useRef } from "preact/hooks";
import { AtomCard } from "./atom_card";
import { invoke, listen, send, type Unlisten } from "./bridge";
import { CardIndex, type CardEntry, type Point, type Rect } from "./canvas_index";
import { drawScene } from "./canvas_lines";
import { CanvasOverlays, HeadBar, LinkMarkers, LinkPopover } from "./canvas_overlays";
import { collections, stores } from "./state";

// Below this zoom no card is mounted: they are drawn as rectangles in the 2D layer.
const OVERVIEW_ZOOM = 0.4;
// Cards this many pixels beyond the view's edges are mounted too, so a pan shows them drawn;
// a mounted card stays mounted until it is KEEP_MARGIN pixels beyond them, so a pan back and
// forth does not mount and unmount the same cards on every frame.
const MOUNT_MARGIN = 256;
const KEEP_MARGIN = 768;
// The field's size is rounded up to whole 512 px steps. Sized exactly, a zoom resizes the
// view's scrolled layer on every frame, and every new size gives its edge tiles new sizes,
// whose buffers the compositor does not reuse: a 3 s zoom at 50 cards took the web process
// from 330 to 600 MB (measured; rounded, to 346 MB). The field is then up to 511 px wider
// and taller than the zoomed frame, empty room beyond its margin.
const FIELD_TILE = 512;
// The core's drag threshold (ui/canvas_geometry.h), for deciding at once whether the click
// that ends a press is the card's.
const DRAG_THRESHOLD = 5;
// The view carries the class "zooming" from a change of the zoom until it has rested this
// long: the cards' shadows are drawn unblurred meanwhile (assets/styles.css).
const ZOOM_REST_MS = 150;

// The zoom drawn: the core's, taken from a wheel answer at once, with the scroll it brings.
const zoom = signal(1);
// The cards mounted, in the core's order.
const mounted = signal<readonly string[]>([]);
// Ids of the cards dragged right now: the dragged one and, in a subtree drag, its members.
const dragged = signal<ReadonlySet<string>>(new Set());

interface Press {
  kind: "card" | "pan";
  pointerId: number;
  start: Point; // in the view
  scroll: Point; // at the press
  id: string;
  moved: boolean;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// Controls on the field and cards that take their own clicks and start neither a drag nor a
// pan.
const OWN_INPUT = "button, input, textarea, select, a, label, [contenteditable], .canvas-marker";

class CanvasController {
  readonly index = new CardIndex();
  readonly overrides = new Map<string, Point>();
  readonly slots = new Map<string, HTMLElement>();
  view: HTMLDivElement | null = null;
  field: HTMLDivElement | null = null;
  inner: HTMLDivElement | null = null;
  layer: HTMLCanvasElement | null = null;
  // The latest drawing request answered.
  answered = 0;
  // When (performance.now()) the first shown cards arrived, and when the frame after the
  // first drawing of them began: the benchmark's first draw.
  readonly marks = { cardsAt: 0, drawnAt: 0 };

  #press: Press | null = null;
  #swallowClick = false;
  #wheel: Promise<void> = Promise.resolve();
  #wheelsPending = 0;
  #shift: { x: number; y: number; origin: Point } | null = null;
  #frameRequested = false;
  #settleTimer = 0;
  #zoomDrawn = 0;
  #zoomRestTimer = 0;
  #cleanups: (() => void)[] = [];
  #heights: ResizeObserver;
  #sentHeights = new Map<string, number>();
  #heightBatch: { id: string; height: number }[] = [];

  constructor() {
    this.#heights = new ResizeObserver((entries) => this.#measured(entries));
  }

  // ---- geometry -----------------------------------------------------------------------

  scroll(): Point {
    return { x: this.view?.scrollLeft ?? 0, y: this.view?.scrollTop ?? 0 };
  }

  size(): { width: number; height: number } {
    return { width: this.view?.clientWidth ?? 0, height: this.view?.clientHeight ?? 0 };
  }

  pointInView(event: MouseEvent): Point {
    const box = this.view!.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  }

  // The view and its margin in atom coordinates.
  shownRect(margin: number): Rect {
    const z = zoom.peek();
    const { originX, originY } = stores.canvas.frame.peek();
    const { x, y } = this.scroll();
    const { width, height } = this.size();
    return {
      left: (x - margin) / z - originX,
      top: (y - margin) / z - originY,
      right: (x + width + margin) / z - originX,
      bottom: (y + height + margin) / z - originY,
    };
  }

  // ---- start and stop -----------------------------------------------------------------

  start(): void {
    const view = this.view!;
    const on = <K extends keyof HTMLElementEventMap>(
      target: HTMLElement | Window,
      type: K,
      handler: (event: HTMLElementEventMap[K]) => void,
      options?: AddEventListenerOptions,
    ) => {
      target.addEventListener(type, handler as EventListener, options);
      this.#cleanups.push(() => target.removeEventListener(type, handler as EventListener, options));
    };
    on(view, "pointerdown", (e) => this.#pointerDown(e));
    on(view, "pointermove", (e) => this.#pointerMove(e));
    on(view, "pointerup", (e) => this.#pointerUp(e, true));
    on(view, "pointercancel", (e) => this.#pointerUp(e, false));
    on(view, "click", (e) => this.#swallow(e), { capture: true });
    on(view, "click", (e) => this.#backgroundClick(e));
    on(view, "dblclick", (e) => {
      if (this.#onBackground(e.target)) send("canvas|fitView", {});
    });
    on(view, "scroll", () => this.requestFrame(), { passive: true });
    on(view.parentElement!, "wheel", (e) => this.#wheelTurn(e), { passive: false });
    const resize = new ResizeObserver(() => this.requestFrame());
    resize.observe(view);
    this.#cleanups.push(() => resize.disconnect());

    this.#cleanups.push(
      effect(() => {
        collections.canvasCards.version.value;
        this.index.rebuild();
        if (this.marks.cardsAt === 0 && this.index.entries.length > 0) this.marks.cardsAt = performance.now();
        this.#settle();
        this.requestFrame();
      }),
      effect(() => this.#applyField(zoom.value, stores.canvas.frame.value, stores.canvas.showsField.value)),
      effect(() => {
        const z = stores.canvas.zoom.value;
        if (this.#wheelsPending === 0) zoom.value = z;
      }),
      effect(() => {
        const request = stores.canvas.drawRequest.value;
        if (request <= 0) return;
        this.#afterFrame(() => {
          this.answered = Math.max(this.answered, request);
          send("canvas|drawn", { request, scroll: this.scroll(), size: this.size() });
        });
      }),
      effect(() => {
        stores.canvas.linkLines.value;
        stores.canvas.rubberBand.value;
        stores.settings.parserMode.value;
        stores.app.theme.value;
        this.requestFrame();
      }),
      effect(() => {
        const drag = stores.canvas.drag.value;
        dragged.value = new Set(drag ? [drag.atomId, ...drag.members.map((m) => m.id)] : []);
      }),
    );
    const subscriptions: Promise<Unlisten>[] = [
      listen("korvi://canvas-scroll", ({ payload }) => this.#scroll(payload)),
      listen("korvi://canvas-flash", ({ payload }) => this.#flash(payload)),
      listen("korvi://canvas-vibrate", ({ payload }) => navigator.vibrate?.(payload)),
    ];
    this.#cleanups.push(() => {
      for (const subscription of subscriptions) subscription.then((stop) => stop()).catch(() => {});
    });
    send("canvas|opened", {});
  }

  stop(): void {
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
    this.#heights.disconnect();
    clearTimeout(this.#settleTimer);
    clearTimeout(this.#zoomRestTimer);
    this.view?.classList.remove("zooming");
  }

  // ---- the field and its frame ----------------------------------------------------------

  setField(field: HTMLDivElement | null, inner: HTMLDivElement | null): void {
    this.field = field;
    this.inner = inner;
    this.#applyField(zoom.peek(), stores.canvas.frame.peek(), stores.canvas.showsField.peek());
  }

  #applyField(z: number, frame: { originX: number; originY: number; width: number; height: number }, shown: boolean): void {
    this.#zoomMoved(z);
    if (shown && this.field && this.inner) {
      this.field.style.width = `${Math.ceil((frame.width * z) / FIELD_TILE) * FIELD_TILE}px`;
      this.field.style.height = `${Math.ceil((frame.height * z) / FIELD_TILE) * FIELD_TILE}px`;
      this.inner.style.width = `${frame.width}px`;
      this.inner.style.height = `${frame.height}px`;
      this.inner.style.transform = `scale(${z})`;
    }
    const shift = this.#shift;
    if (shift && shift.origin.x === frame.originX && shift.origin.y === frame.originY && this.view) {
      this.#shift = null;
      this.view.scrollLeft += shift.x;
      this.view.scrollTop += shift.y;
    }
    this.requestFrame();
  }

  #zoomMoved(z: number): void {
    const moved = this.#zoomDrawn !== 0 && z !== this.#zoomDrawn;
    this.#zoomDrawn = z;
    const view = this.view;
    if (!moved || !view) return;
    view.classList.add("zooming");
    clearTimeout(this.#zoomRestTimer);
    this.#zoomRestTimer = window.setTimeout(() => view.classList.remove("zooming"), ZOOM_REST_MS);
  }

  #scroll(scroll: { to: Point; smooth: boolean; shift: boolean; origin: Point }): void {
    const view = this.view;
    if (!view) return;
    if (!scroll.shift) {
      view.scrollTo({ left: scroll.to.x, top: scroll.to.y, behavior: scroll.smooth ? "smooth" : "auto" });
      return;
    }
    // Applied with the drawing of the field whose origin moved, so the picture stays still.
    const pending = this.#shift ?? { x: 0, y: 0, origin: scroll.origin };
    this.#shift = { x: pending.x + scroll.to.x, y: pending.y + scroll.to.y, origin: scroll.origin };
    const { originX, originY } = stores.canvas.frame.peek();
    if (originX === scroll.origin.x && originY === scroll.origin.y) {
      this.#applyField(zoom.peek(), stores.canvas.frame.peek(), stores.canvas.showsField.peek());
    }
  }

  // ---- each frame: the mounted cards and the 2D layer ------------------------------------

  requestFrame(): void {
    if (this.#frameRequested) return;
    this.#frameRequested = true;
    requestAnimationFrame(() => {
      this.#frameRequested = false;
      this.#frame();
    });
  }

  #afterFrame(fn: () => void): void {
    requestAnimationFrame(() => requestAnimationFrame(fn));
  }

  #frame(): void {
    const z = zoom.peek();
    const overview = z < OVERVIEW_ZOOM;
    const frame = stores.canvas.frame.peek();
    const shown = stores.canvas.showsField.peek();
    const near = this.shownRect(MOUNT_MARGIN);
    let ids: string[] = [];
    if (shown && !overview) {
      const cards = new Map<string, CardEntry>();
      const before = new Set(mounted.peek());
      for (const card of this.index.within(this.shownRect(KEEP_MARGIN))) {
        if (before.has(card.id) || this.index.meets(card, near)) cards.set(card.id, card);
      }
      // A dragged card stays mounted, and one dragged into view is mounted there.
      for (const [id, at] of this.overrides) {
        const card = this.index.byId.get(id);
        if (card && !cards.has(id) && (this.slots.has(id) || this.index.meets({ id, ...at }, near))) cards.set(id, card);
      }
      const open = stores.view.expandedAtomId.peek();
      const openCard = open === null ? undefined : this.index.byId.get(open);
      if (openCard) cards.set(openCard.id, openCard);
      ids = [...cards.values()].sort((a, b) => a.order - b.order).map((card) => card.id);
    }
    if (!sameIds(ids, mounted.peek())) mounted.value = ids;
    if (this.marks.drawnAt === 0 && this.marks.cardsAt > 0 && (ids.length > 0 || (shown && overview))) {
      requestAnimationFrame(() => (this.marks.drawnAt = performance.now()));
    }

    const layer = this.layer;
    if (!layer) return;
    const { width, height } = this.size();
    const linkMode = stores.view.skiaActive.peek();
    drawScene(layer, {
      zoom: z,
      scroll: this.scroll(),
      width,
      height,
      origin: { x: frame.originX, y: frame.originY },
      index: shown ? this.index : new CardIndex(),
      overrides: this.overrides,
      shown: this.shownRect(0),
      overviewCards: shown && overview ? this.index.within(this.shownRect(0)) : null,
      dots: stores.settings.parserMode.peek() === "syntactic",
      links: shown && linkMode ? stores.canvas.linkLines.peek() : [],
      rubberBand: shown ? stores.canvas.rubberBand.peek() : null,
    });
  }

  // ---- the registry of drawn cards ------------------------------------------------------

  register(id: string, slot: HTMLElement | null): void {
    const before = this.slots.get(id);
    if (before && before !== slot) {
      this.#heights.unobserve(before);
      this.slots.delete(id);
    }
    if (!slot) return;
    this.slots.set(id, slot);
    this.#heights.observe(slot);
    const at = this.overrides.get(id);
    if (at) this.#place(slot, at);
  }

  #measured(entries: ResizeObserverEntry[]): void {
    for (const entry of entries) {
      const slot = entry.target as HTMLElement;
      const id = slot.dataset.atomId;
      if (!id || this.slots.get(id) !== slot) continue;
      const height = entry.borderBoxSize[0]?.blockSize ?? slot.offsetHeight;
      if (height <= 0) continue;
      this.index.setHeight(id, height);
      if (this.#sentHeights.get(id) !== height) {
        this.#sentHeights.set(id, height);
        this.#heightBatch.push({ id, height });
      }
    }
    if (this.#heightBatch.length > 0) {
      send("canvas|setCardHeights", { heights: this.#heightBatch.splice(0) });
      this.requestFrame();
    }
  }

  // ---- pointer input --------------------------------------------------------------------

  #onBackground(target: EventTarget | null): boolean {
    return target instanceof Element && !target.closest(".canvas-slot, .canvas-headbar, " + OWN_INPUT);
  }

  #pointerDown(e: PointerEvent): void {
    if (this.#press || (e.pointerType === "mouse" && e.button !== 0)) return;
    const target = e.target as Element;
    if (target.closest(OWN_INPUT)) return;
    this.#swallowClick = false;
    const at = this.pointInView(e);
    const scroll = this.scroll();
    const slot = target.closest<HTMLElement>(".canvas-slot");
    if (slot?.dataset.atomId) {
      if (e.pointerType !== "mouse") e.preventDefault();
      const id = slot.dataset.atomId;
      this.#press = { kind: "card", pointerId: e.pointerId, start: at, scroll, id, moved: false };
      const pointer = e.pointerType === "touch" || e.pointerType === "pen" ? e.pointerType : "mouse";
      send("canvas|pressCard", { id, at, scroll, pointer, shift: e.shiftKey });
      return;
    }
    if (target.closest(".canvas-headbar")) return;
    this.#press = { kind: "pan", pointerId: e.pointerId, start: at, scroll, id: "", moved: false };
    this.#capture(e.pointerId);
  }

  // The view takes the pointer's later events (a pointer already gone cannot be captured).
  #capture(pointerId: number): void {
    try {
      this.view?.setPointerCapture(pointerId);
    } catch {
      // released before the capture
    }
  }

  #pointerMove(e: PointerEvent): void {
    const press = this.#press?.pointerId === e.pointerId ? this.#press : null;
    const at = this.pointInView(e);
    if (press?.kind === "pan") {
      this.view!.scrollLeft = press.scroll.x - (at.x - press.start.x);
      this.view!.scrollTop = press.scroll.y - (at.y - press.start.y);
      return;
    }
    if (!press && stores.skia.linkSourceId.peek() === null) return;
    const scroll = this.scroll();
    invoke("canvas|pointerMove", { at, scroll })
      .then((step) => {
        if (!step || !press || this.#press !== press) return;
        if (step.moved && !press.moved) {
          press.moved = true;
          this.#capture(press.pointerId);
        }
        if (step.moved) this.#drag(press.id, step.position);
      })
      .catch(() => {});
  }

  #pointerUp(e: PointerEvent, released: boolean): void {
    const press = this.#press?.pointerId === e.pointerId ? this.#press : null;
    if (!press) return;
    this.#press = null;
    if (this.view?.hasPointerCapture(e.pointerId)) this.view.releasePointerCapture(e.pointerId);
    if (press.kind === "pan") return;
    const at = this.pointInView(e);
    this.#swallowClick =
      press.moved || Math.hypot(at.x - press.start.x, at.y - press.start.y) >= DRAG_THRESHOLD;
    invoke("canvas|releaseDrag", { last: released ? { at, scroll: this.scroll() } : null })
      .then((moved) => {
        if (!moved) this.#clearOverrides();
        else this.#settleLater();
      })
      .catch(() => this.#clearOverrides());
  }

  #swallow(e: MouseEvent): void {
    if (!this.#swallowClick) return;
    this.#swallowClick = false;
    e.stopPropagation();
    e.preventDefault();
  }

  #backgroundClick(e: MouseEvent): void {
    if (this.#onBackground(e.target)) send("canvas|backgroundClick", {});
  }

  #wheelTurn(e: WheelEvent): void {
    // The card editor's text areas keep their own scrolling.
    if (e.target instanceof Element && e.target.closest("textarea")) return;
    e.preventDefault();
    if (!this.view) return;
    const pointer = this.pointInView(e);
    const deltaY = e.deltaY;
    this.#wheelsPending++;
    // One after the other: each step starts from the zoom and scroll the last one left.
    this.#wheel = this.#wheel
      .then(async () => {
        const change = await invoke("canvas|wheel", { deltaY, pointer, scroll: this.scroll() });
        if (change) this.#zoomTo(change.zoom, change.scroll);
      })
      .catch(() => {})
      .finally(() => this.#wheelsPending--);
  }

  #zoomTo(z: number, scroll: Point): void {
    zoom.value = z;
    if (this.view) {
      this.view.scrollLeft = scroll.x;
      this.view.scrollTop = scroll.y;
    }
  }

  // ---- dragging -------------------------------------------------------------------------

  #place(slot: HTMLElement, at: Point): void {
    const { originX, originY } = stores.canvas.frame.peek();
    slot.style.left = `${at.x + originX}px`;
    slot.style.top = `${at.y + originY}px`;
  }

  #drag(id: string, position: Point): void {
    clearTimeout(this.#settleTimer);
    this.overrides.set(id, position);
    const members = stores.canvas.drag.peek()?.members ?? [];
    for (const member of members) {
      this.overrides.set(member.id, { x: position.x + member.offset.x, y: position.y + member.offset.y });
    }
    for (const [atom, at] of this.overrides) {
      const slot = this.slots.get(atom);
      if (slot) this.#place(slot, at);
    }
    this.requestFrame();
  }

  // The dropped cards keep their drag positions until the core's positions arrive, so that
  // they never show where they were for a frame.
  #settleLater(): void {
    this.#settle();
    clearTimeout(this.#settleTimer);
    if (this.overrides.size > 0) this.#settleTimer = window.setTimeout(() => this.#clearOverrides(), 1000);
  }

  #settle(): void {
    if (this.#press) return;
    for (const [id, at] of this.overrides) {
      const row = collections.canvasCards.row(id)?.peek();
      if (!row || (Math.abs(row.x - at.x) < 1e-6 && Math.abs(row.y - at.y) < 1e-6)) this.#release(id);
    }
  }

  #clearOverrides(): void {
    clearTimeout(this.#settleTimer);
    if (this.overrides.size === 0) return;
    for (const id of [...this.overrides.keys()]) this.#release(id);
    this.requestFrame();
  }

  // The slot goes back to its place of record. Written here, not left to the slot's next
  // drawing: that one compares with what it drew before the drag and may see no change
  // (the origin moved by as much as the card).
  #release(id: string): void {
    this.overrides.delete(id);
    const slot = this.slots.get(id);
    const row = collections.canvasCards.row(id)?.peek();
    if (slot && row) this.#place(slot, row);
  }

  // ---- the flash of an ancestor chain -----------------------------------------------------

  #flash(schedule: { atomId: string; delayMs: number }[]): void {
    for (const { atomId, delayMs } of schedule) {
      window.setTimeout(() => {
        const slot = this.slots.get(atomId);
        if (!slot) return;
        slot.classList.remove("flashing");
        void slot.offsetWidth; // a flash already running starts again
        slot.classList.add("flashing");
      }, delayMs);
    }
  }
}

const controller = new CanvasController();

// Read-only access for the window's tests and the benchmark.
Object.defineProperty(window, "__korviCanvas", {
  value: Object.freeze({
    zoom,
    mounted,
    scroll: () => controller.scroll(),
    view: () => controller.view,
    heights: () => controller.index.heights,
    answered: () => controller.answered,
    marks: () => ({ ...controller.marks }),
  }),
});

function CardSlot({ id }: { id: string }) {
  const row = collections.canvasCards.row(id);
  if (!row) return null;
  const { x, y, depth, hasChildren } = row.value;
  const { originX, originY } = stores.canvas.frame.value;
  const drag = stores.canvas.drag.value;
  const isDragged = drag?.moved === true && drag.atomId === id;
  const isMember = drag?.moved === true && !isDragged && dragged.value.has(id);
  const classes = ["canvas-slot"];
  if (isDragged) classes.push("dragged");
  if (isMember) classes.push("drag-member");
  // The open card's popup hangs over its neighbours.
  if (stores.view.expandedAtomId.value === id) classes.push("open");
  return (
    <div
      class={classes.join(" ")}
      data-atom-id={id}
      style={{ left: `${x + originX}px`, top: `${y + originY}px` }}
      ref={(slot) => controller.register(id, slot)}
    >
      <AtomCard atom={id} depth={depth} hasChildren={hasChildren} />
    </div>
  );
}

function Cards() {
  return (
    <>
      {mounted.value.map((id) => (
        <CardSlot key={id} id={id} />
      ))}
    </>
  );
}

function Field() {
  const field = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    controller.setField(field.current, inner.current);
    return () => controller.setField(null, null);
  }, []);
  return (
    <div class="canvas-field" ref={field}>
      <div class="canvas-field-inner" ref={inner}>
        <Cards />
        <LinkMarkers />
        <HeadBar />
      </div>
    </div>
  );
}

export function Canvas() {
  const view = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    controller.view = view.current;
    controller.layer = layer.current;
    controller.start();
    return () => controller.stop();
  }, []);
  const classes = ["workspace", "canvas-area"];
  if (stores.view.skiaActive.value) classes.push("linking");
  if (stores.clipboard.pendingDropIndex.value !== null) classes.push("dropping");
  return (
    <main class={classes.join(" ")}>
      <canvas class="canvas-layer" ref={layer} />
      <div class="canvas-view" ref={view}>
        {stores.canvas.showsField.value && <Field />}
      </div>
      <CanvasOverlays view={() => ({ scroll: controller.scroll(), size: controller.size() })} />
      <LinkPopover />
    </main>
  );
}
