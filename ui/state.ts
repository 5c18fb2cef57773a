// The page's mirror of the state the core publishes (the store table of ui/bridge_protocol.ts).
//
// Every field of a whole store is a signal of its own (`stores.app.historyOpen`), set only
// when a patch brings a different value, so a view redraws when a field it reads changes
// and not when a neighbour does. A collection (`collections.atoms`) is a signal of its ids
// in order plus one signal per row: a card that reads `collections.atoms.row(id)` redraws
// when its own atom changes, the canvas that reads `ids` when atoms come or go.
//
// The core decides; this module only mirrors. attachState() subscribes to "korvi://state"
// and asks for the whole state ("state|sync"); `synced` turns true with the first patch.
// After a reload the new page attaches again and receives everything anew.
import { batch, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import { invoke, listen } from "./bridge";
import { initialStores, type Collections, type StatePatch, type Stores } from "./bridge_protocol";

export type StoreSignals<T> = { readonly [K in keyof T]: ReadonlySignal<T[K]> };
type WritableStore<T> = { [K in keyof T]: Signal<T[K]> };

function storeSignals<T extends object>(initial: T): WritableStore<T> {
  const fields = {} as WritableStore<T>;
  for (const key of Object.keys(initial) as (keyof T)[]) fields[key] = signal(initial[key]);
  return fields;
}

const writable = Object.fromEntries(
  Object.entries(initialStores).map(([name, record]) => [name, storeSignals(record as object)]),
) as { [K in keyof Stores]: WritableStore<Stores[K]> };

export const stores: { readonly [K in keyof Stores]: StoreSignals<Stores[K]> } = writable;

// Published JSON values: equal when they would print the same.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    return Array.isArray(b) && a.length === b.length && a.every((item, i) => sameValue(item, b[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => sameValue(left[key], right[key]));
}

export class Collection<Row extends { id: string }> {
  readonly #ids = signal<readonly string[]>([]);
  readonly #rows = new Map<string, Signal<Row>>();
  readonly #version = signal(0);

  // The ids in the core's order.
  get ids(): ReadonlySignal<readonly string[]> {
    return this.#ids;
  }

  // Raised by every patch: for a view that reads many rows at once (the canvas's spatial
  // index) rather than subscribing to each.
  get version(): ReadonlySignal<number> {
    return this.#version;
  }

  // The row's signal, while the row exists.
  row(id: string): ReadonlySignal<Row> | undefined {
    return this.#rows.get(id);
  }

  apply(patch: { reset: boolean; upsert: Row[]; remove: string[]; order: string[] | null }): void {
    if (patch.reset) {
      const kept = new Set(patch.order);
      for (const id of [...this.#rows.keys()]) if (!kept.has(id)) this.#rows.delete(id);
    }
    for (const id of patch.remove) this.#rows.delete(id);
    for (const row of patch.upsert) {
      const existing = this.#rows.get(row.id);
      if (existing) existing.value = row;
      else this.#rows.set(row.id, signal(row));
    }
    if (patch.order) this.#ids.value = patch.order;
    this.#version.value++;
  }
}

export const collections: { readonly [K in keyof Collections]: Collection<Collections[K]> } = {
  atoms: new Collection(),
  canvasCards: new Collection(),
};

const syncedSignal = signal(false);
// The first patch has arrived: the stores hold the core's state, not their initial records.
export const synced: ReadonlySignal<boolean> = syncedSignal;

// The window's full-screen state, which the host reports by event.
export const fullscreen = signal(false);

function applyWhole(store: keyof Stores, value: Record<string, unknown>): void {
  const fields = writable[store] as unknown as Record<string, Signal<unknown>>;
  for (const [key, fieldValue] of Object.entries(value)) {
    const field = fields[key];
    if (field && !sameValue(field.peek(), fieldValue)) field.value = fieldValue;
  }
}

export function applyPatches(patches: StatePatch[]): void {
  batch(() => {
    for (const patch of patches) {
      if ("value" in patch) applyWhole(patch.store, patch.value as unknown as Record<string, unknown>);
      else (collections[patch.store] as Collection<{ id: string }>).apply(patch);
    }
    syncedSignal.value = true;
  });
}

export async function attachState(): Promise<void> {
  await listen("korvi://state", (record) => applyPatches(record.payload));
  await invoke("state|sync", {});
}
