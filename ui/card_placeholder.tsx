// Stands in for AtomCard (ui/atom_card.tsx) until the card lands: the closed card's title
// only, in the card's sizes by depth. Takes the card's props, so the canvas mounts the real
// card in its place by changing one import.
import type { AtomCardProps } from "./atom_card_props";
import { collections } from "./state";

export function CardPlaceholder({ atom, depth }: AtomCardProps) {
  const row = collections.atoms.row(atom);
  if (!row) return null;
  const title = row.value.title;
  const level = depth === 0 ? "depth-0" : depth === 1 ? "depth-1" : "depth-2";
  return (
    <div class={`card-placeholder ${level}`} title={title}>
      {title.length > 60 ? `${title.slice(0, 60)}…` : title}
    </div>
  );
}
