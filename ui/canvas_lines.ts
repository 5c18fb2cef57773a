// The canvas's 2D layer, under the cards: the dot grid, the parent lines, the link lines, the
// rubber band and, when zoomed out past the overview threshold, the cards themselves as
// rectangles. One <canvas> the size of the view, drawn again in full for each frame that
// needs it, with only what meets the view: lines batched into one path per style.
//
// Lines come as the core computed them (ui/canvas_geometry.h); a card being dragged moves
// the ends of its lines with it by its drag override.
import type { CardEntry, CardIndex, Point, Rect } from "./canvas_index";
import { CARD_SLOT_WIDTH } from "./atom_card_props";

export interface LinkLineDraw {
  line: { from: Point; to: Point };
}

export interface Scene {
  zoom: number;
  scroll: Point;
  width: number; // of the view, CSS pixels
  height: number;
  origin: Point;
  index: CardIndex;
  // Atom id → its position while dragged.
  overrides: ReadonlyMap<string, Point>;
  // The shown rectangle in atom coordinates, and the cards drawn as rectangles (overview).
  shown: Rect;
  overviewCards: CardEntry[] | null;
  dots: boolean;
  links: readonly LinkLineDraw[];
  rubberBand: { from: Point; to: Point } | null;
}

interface Palette {
  key: string;
  border: string;
  accent: string;
  surface: string;
}

let palette: Palette | null = null;

function colours(): Palette {
  const key = document.documentElement.dataset.theme ?? "";
  if (palette?.key !== key) {
    const style = getComputedStyle(document.documentElement);
    const read = (name: string) => style.getPropertyValue(name).trim();
    palette = { key, border: read("--color-border"), accent: read("--color-accent"), surface: read("--color-surface") };
  }
  return palette;
}

// 20 px between dots, on the screen, moving with the scroll.
const DOT_SPACING = 20;
let dotTile: { key: string; ratio: number; pattern: CanvasPattern } | null = null;

function dotPattern(ctx: CanvasRenderingContext2D, colour: string, ratio: number): CanvasPattern | null {
  const key = colour;
  if (dotTile?.key === key && dotTile.ratio === ratio) return dotTile.pattern;
  const tile = document.createElement("canvas");
  tile.width = tile.height = Math.round(DOT_SPACING * ratio);
  const t = tile.getContext("2d");
  if (!t) return null;
  t.fillStyle = colour;
  t.globalAlpha = 0.45;
  t.fillRect(0, 0, Math.max(1, Math.round(ratio)), Math.max(1, Math.round(ratio)));
  const pattern = ctx.createPattern(tile, "repeat");
  if (!pattern) return null;
  dotTile = { key, ratio, pattern };
  return pattern;
}

function segmentMeets(from: Point, to: Point, rect: Rect): boolean {
  return (
    Math.min(from.x, to.x) <= rect.right &&
    Math.max(from.x, to.x) >= rect.left &&
    Math.min(from.y, to.y) <= rect.bottom &&
    Math.max(from.y, to.y) >= rect.top
  );
}

// The parent lines' dashes, in field units from each line's start: 3 on, 5 off.
const DASH_ON = 3;
const DASH_PERIOD = 8;

// Below this many device pixels to a dash period the dashes cannot be told apart: the lines
// are drawn whole instead, at the dashes' share of their alpha (3 of 8), what the dashes
// average to there. At the fit of 5,000 cards (zoom 0.15, a period of 1.2 px) the view holds
// some 200,000 dashes: drawing them took most of a zoom frame's main-thread time.
const DASH_RESOLVED_PX = 2;

// The part of the segment from → to within `rect`, as fractions of its length, or null when
// it misses the rectangle (Liang–Barsky clipping).
function shownPart(from: Point, to: Point, rect: Rect): [number, number] | null {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  let t0 = 0;
  let t1 = 1;
  const edges: [number, number][] = [
    [-dx, from.x - rect.left],
    [dx, rect.right - from.x],
    [-dy, from.y - rect.top],
    [dy, rect.bottom - from.y],
  ];
  for (const [p, q] of edges) {
    if (p === 0) {
      if (q < 0) return null;
      continue;
    }
    const t = q / p;
    if (p < 0) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
    if (t0 > t1) return null;
  }
  return [t0, t1];
}

// Adds to the path, as plain segments, the dashes of the dashed line from → to that meet
// `rect`: the dashes a dashed stroke of the whole line draws there. A dashed stroke works out
// every dash of every line it is given, on every frame of a pan, and most dashes of a long
// line lie off the view (measured: a third of the pan's frame time at 5,000 cards).
function addShownDashes(path: CanvasPath, from: Point, to: Point, rect: Rect): void {
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  if (length === 0) return;
  const part = shownPart(from, to, rect);
  if (!part) return;
  const ux = (to.x - from.x) / length;
  const uy = (to.y - from.y) / length;
  const end = part[1] * length;
  for (let start = Math.floor((part[0] * length) / DASH_PERIOD) * DASH_PERIOD; start <= end; start += DASH_PERIOD) {
    const stop = Math.min(start + DASH_ON, length);
    path.moveTo(from.x + ux * start, from.y + uy * start);
    path.lineTo(from.x + ux * stop, from.y + uy * stop);
  }
}

export function drawScene(canvas: HTMLCanvasElement, scene: Scene): void {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(scene.width * ratio);
  const height = Math.round(scene.height * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const { border, accent, surface } = colours();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);

  if (scene.dots) {
    const pattern = dotPattern(ctx, border, ratio);
    if (pattern) {
      const spacing = DOT_SPACING * ratio;
      const dx = -((scene.scroll.x * ratio) % spacing);
      const dy = -((scene.scroll.y * ratio) % spacing);
      ctx.setTransform(1, 0, 0, 1, dx, dy);
      ctx.fillStyle = pattern;
      ctx.fillRect(-dx, -dy, width, height);
    }
  }

  // From here on in field units: a point (x, y) of the field lies at (x·zoom − scroll).
  const z = scene.zoom * ratio;
  ctx.setTransform(z, 0, 0, z, -scene.scroll.x * ratio, -scene.scroll.y * ratio);
  const { origin, overrides, index } = scene;
  // The shown rectangle in field units, for the lines (which carry the origin already).
  const field: Rect = {
    left: scene.shown.left + origin.x,
    top: scene.shown.top + origin.y,
    right: scene.shown.right + origin.x,
    bottom: scene.shown.bottom + origin.y,
  };

  if (scene.overviewCards) {
    ctx.globalAlpha = 1;
    ctx.fillStyle = surface;
    ctx.beginPath();
    for (const card of scene.overviewCards) {
      const at = overrides.get(card.id) ?? card;
      ctx.rect(at.x + origin.x, at.y + origin.y, CARD_SLOT_WIDTH, index.height(card.id));
    }
    ctx.fill();
    ctx.strokeStyle = border;
    ctx.lineWidth = 1 / scene.zoom;
    ctx.stroke();
  }

  // Parent lines: 1.5 wide, dashed 3 on 5 off (their shown dashes), the border colour at 70%;
  // whole at 70% × 3/8 where the dashes are too fine to resolve.
  const shift = (id: string | null, end: Point): Point => {
    const moved = id === null ? undefined : overrides.get(id);
    if (!moved) return end;
    const stored = index.byId.get(id!);
    if (!stored) return end;
    return { x: end.x + moved.x - stored.x, y: end.y + moved.y - stored.y };
  };
  ctx.beginPath();
  // Beyond the view by the line's width: a dash just off its edge still reaches into it.
  const margined: Rect = { left: field.left - 2, top: field.top - 2, right: field.right + 2, bottom: field.bottom + 2 };
  const dragging = overrides.size > 0;
  const dashed = DASH_PERIOD * z * ratio >= DASH_RESOLVED_PX;
  for (const card of index.entries) {
    const line = card.line;
    if (!line) continue;
    const from = dragging ? shift(card.parentId, line.from) : line.from;
    const to = dragging ? shift(card.id, line.to) : line.to;
    if (dashed) addShownDashes(ctx, from, to, margined);
    else if (segmentMeets(from, to, margined)) {
      ctx.moveTo(from.x, from.y);
      ctx.lineTo(to.x, to.y);
    }
  }
  ctx.globalAlpha = dashed ? 0.7 : (0.7 * DASH_ON) / DASH_PERIOD;
  ctx.strokeStyle = border;
  ctx.lineWidth = 1.5;
  ctx.stroke();

  // Link lines: 1.5 wide, the accent colour at 50%.
  if (scene.links.length > 0) {
    ctx.beginPath();
    for (const { line } of scene.links) {
      if (!segmentMeets(line.from, line.to, field)) continue;
      ctx.moveTo(line.from.x, line.from.y);
      ctx.lineTo(line.to.x, line.to.y);
    }
    ctx.globalAlpha = 0.5;
    ctx.strokeStyle = accent;
    ctx.setLineDash([]);
    ctx.stroke();
  }

  // The rubber band: dashed 6 on 4 off, the accent colour at 70%.
  if (scene.rubberBand) {
    ctx.beginPath();
    ctx.moveTo(scene.rubberBand.from.x, scene.rubberBand.from.y);
    ctx.lineTo(scene.rubberBand.to.x, scene.rubberBand.to.y);
    ctx.globalAlpha = 0.7;
    ctx.strokeStyle = accent;
    ctx.setLineDash([6, 4]);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
}
