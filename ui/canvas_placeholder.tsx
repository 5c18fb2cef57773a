// Stands in for Canvas until it is built: every atom of the active session as an AtomCard in
// a slot at its position of record (shifted so the leftmost and topmost sit 48 px inside),
// with its depth and whether it has children worked out from the parent ids here. No
// panning, zoom, dragging, lines, noise filter, head mode or collapse: the canvas brings
// those. A click on the background makes no atom active, which closes the open card.
import { AtomCard } from "./atom_card";
import { CARD_SLOT_WIDTH } from "./atom_card_props";
import type { Collections } from "./bridge_protocol";
import { send } from "./bridge";
import { collections } from "./state";

const INSET = 48;

function depthOf(row: Collections["atoms"], rows: Map<string, Collections["atoms"]>): number {
  let depth = 0;
  const seen = new Set([row.id]);
  for (let parent = row.parent_id; parent !== null && rows.has(parent) && !seen.has(parent); depth++) {
    seen.add(parent);
    parent = rows.get(parent)!.parent_id;
  }
  return depth;
}

export function CanvasPlaceholder() {
  const rows = new Map<string, Collections["atoms"]>();
  for (const id of collections.atoms.ids.value) {
    const row = collections.atoms.row(id);
    if (row) rows.set(id, row.value);
  }
  const parents = new Set([...rows.values()].map((row) => row.parent_id));
  const minX = Math.min(0, ...[...rows.values()].map((row) => row.x ?? 0));
  const minY = Math.min(0, ...[...rows.values()].map((row) => row.y ?? 0));
  return (
    <main
      class="workspace canvas-area placeholder-field"
      onClick={(event) => {
        if (event.target === event.currentTarget) send("atoms|setActive", { id: null });
      }}
    >
      {[...rows.values()].map((row) => (
        <div
          key={row.id}
          class="placeholder-slot"
          style={{
            left: `${(row.x ?? 0) - minX + INSET}px`,
            top: `${(row.y ?? 0) - minY + INSET}px`,
            width: `${CARD_SLOT_WIDTH}px`,
          }}
        >
          <AtomCard atom={row.id} depth={depthOf(row, rows)} hasChildren={parents.has(row.id)} />
        </div>
      ))}
    </main>
  );
}
