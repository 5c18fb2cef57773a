// The shown cards as the canvas's page side reads them many times a frame: one plain entry
// per card (its slot in field units, the parent line the core computed), in the core's
// order, and a grid over the slots' top-left corners for finding the cards that meet a
// rectangle of the field without looking at all of them.
//
// Rebuilt from the "canvasCards" collection whenever a patch changed it; read-only between
// patches. Heights are the drawn ones where known (the registry), else the line estimate.
import { CARD_SLOT_WIDTH } from "./atom_card_props";
import { collections } from "./state";

// The height a card counts with before it is drawn (the core's estimate for lines).
export const UNDRAWN_HEIGHT = 50;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface CardEntry {
  id: string;
  order: number;
  // The atom's position of record (field units, before the origin offset).
  x: number;
  y: number;
  depth: number;
  hasChildren: boolean;
  parentId: string | null;
  line: { from: Point; to: Point } | null;
}

// Cells of this many field units on a side hold the cards whose corner lies in them.
const CELL = 512;

function cellKey(cx: number, cy: number): number {
  // Cells stay within ±2^20 of the origin for any field a session can have.
  return (cx + 0x100000) * 0x200000 + (cy + 0x100000);
}

export class CardIndex {
  readonly entries: CardEntry[] = [];
  readonly byId = new Map<string, CardEntry>();
  readonly heights = new Map<string, number>();
  #cells = new Map<number, CardEntry[]>();
  #tallest = UNDRAWN_HEIGHT;

  // The cards as the last patch left them.
  rebuild(): void {
    this.entries.length = 0;
    this.byId.clear();
    this.#cells.clear();
    const ids = collections.canvasCards.ids.peek();
    for (let order = 0; order < ids.length; order++) {
      const row = collections.canvasCards.row(ids[order]!)?.peek();
      if (!row) continue;
      const entry: CardEntry = { ...row, order };
      this.entries.push(entry);
      this.byId.set(entry.id, entry);
      const key = cellKey(Math.floor(entry.x / CELL), Math.floor(entry.y / CELL));
      const cell = this.#cells.get(key);
      if (cell) cell.push(entry);
      else this.#cells.set(key, [entry]);
    }
  }

  height(id: string): number {
    return this.heights.get(id) ?? UNDRAWN_HEIGHT;
  }

  // Records a drawn height; answers whether it changed.
  setHeight(id: string, height: number): boolean {
    if (this.heights.get(id) === height) return false;
    this.heights.set(id, height);
    if (height > this.#tallest) this.#tallest = height;
    return true;
  }

  // The cards whose slot meets `rect` (in atom coordinates: field units before the origin
  // offset), in the core's order.
  within(rect: Rect): CardEntry[] {
    const found: CardEntry[] = [];
    const x0 = Math.floor((rect.left - CARD_SLOT_WIDTH) / CELL);
    const x1 = Math.floor(rect.right / CELL);
    const y0 = Math.floor((rect.top - this.#tallest) / CELL);
    const y1 = Math.floor(rect.bottom / CELL);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > this.#cells.size) {
      for (const entry of this.entries) if (this.meets(entry, rect)) found.push(entry);
      return found;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const cell = this.#cells.get(cellKey(cx, cy));
        if (!cell) continue;
        for (const entry of cell) if (this.meets(entry, rect)) found.push(entry);
      }
    }
    return found.sort((a, b) => a.order - b.order);
  }

  meets(entry: Point & { id: string }, rect: Rect): boolean {
    return (
      entry.x < rect.right &&
      entry.x + CARD_SLOT_WIDTH > rect.left &&
      entry.y < rect.bottom &&
      entry.y + this.height(entry.id) > rect.top
    );
  }
}
