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

function segmentMeets(x0: number, y0: number, x1: number, y1: number, rect: Rect): boolean {
  return (
    Math.min(x0, x1) <= rect.right &&
    Math.max(x0, x1) >= rect.left &&
    Math.min(y0, y1) <= rect.bottom &&
    Math.max(y0, y1) >= rect.top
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

// The lines are drawn for every frame of a pan, a drag or a zoom, thousands of them: the
// code from here on takes its points as plain numbers and allocates nothing per line (small
// objects per line made over a megabyte of garbage a frame at 5,000 cards, and the web
// process grew by tens of megabytes before the collector took it).

// The part of the segment (x0, y0) → (x1, y1) within `rect`, as fractions of its length
// (Liang–Barsky clipping): written to `clipped`, false when it misses the rectangle.
const clipped = { t0: 0, t1: 1 };

function clipEdge(p: number, q: number): boolean {
  if (p === 0) return q >= 0;
  const t = q / p;
  if (p < 0) clipped.t0 = Math.max(clipped.t0, t);
  else clipped.t1 = Math.min(clipped.t1, t);
  return clipped.t0 <= clipped.t1;
}

function clip(x0: number, y0: number, x1: number, y1: number, rect: Rect): boolean {
  const dx = x1 - x0;
  const dy = y1 - y0;
  clipped.t0 = 0;
  clipped.t1 = 1;
  return (
    clipEdge(-dx, x0 - rect.left) &&
    clipEdge(dx, rect.right - x0) &&
    clipEdge(-dy, y0 - rect.top) &&
    clipEdge(dy, rect.bottom - y0)
  );
}

// Adds to the path, as plain segments, the dashes of the dashed line (x0, y0) → (x1, y1)
// that meet `rect`: the dashes a dashed stroke of the whole line draws there. A dashed stroke
// works out every dash of every line it is given, on every frame of a pan, and most dashes
// of a long line lie off the view (measured: a third of the pan's frame time at 5,000 cards).
function addShownDashes(path: CanvasPath, x0: number, y0: number, x1: number, y1: number, rect: Rect): void {
  const length = Math.hypot(x1 - x0, y1 - y0);
  if (length === 0 || !clip(x0, y0, x1, y1, rect)) return;
  const ux = (x1 - x0) / length;
  const uy = (y1 - y0) / length;
  const end = clipped.t1 * length;
  for (let start = Math.floor((clipped.t0 * length) / DASH_PERIOD) * DASH_PERIOD; start <= end; start += DASH_PERIOD) {
    const stop = Math.min(start + DASH_ON, length);
    path.moveTo(x0 + ux * start, y0 + uy * start);
    path.lineTo(x0 + ux * stop, y0 + uy * stop);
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
  // whole at 70% × 3/8 where the dashes are too fine to resolve. A dragged card's line ends
  // move by its drag offset.
  const offset = { x: 0, y: 0 };
  const dragged = (id: string | null): boolean => {
    const at = id === null ? undefined : overrides.get(id);
    const stored = at && index.byId.get(id!);
    if (!at || !stored) return false;
    offset.x = at.x - stored.x;
    offset.y = at.y - stored.y;
    return true;
  };
  ctx.beginPath();
  // Beyond the view by the line's width: a dash just off its edge still reaches into it.
  const margined: Rect = { left: field.left - 2, top: field.top - 2, right: field.right + 2, bottom: field.bottom + 2 };
  const dashed = DASH_PERIOD * z * ratio >= DASH_RESOLVED_PX;
  for (const card of index.entries) {
    const line = card.line;
    if (!line) continue;
    let x0 = line.from.x;
    let y0 = line.from.y;
    let x1 = line.to.x;
    let y1 = line.to.y;
    if (dragged(card.parentId)) {
      x0 += offset.x;
      y0 += offset.y;
    }
    if (dragged(card.id)) {
      x1 += offset.x;
      y1 += offset.y;
    }
    if (dashed) addShownDashes(ctx, x0, y0, x1, y1, margined);
    else if (segmentMeets(x0, y0, x1, y1, margined)) {
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1, y1);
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
      if (!segmentMeets(line.from.x, line.from.y, line.to.x, line.to.y, field)) continue;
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
