// The seam between the canvas and the atom card: what the canvas hands every card it mounts
// in a slot. The card reads everything else itself (its own atom row, the view state, the
// stores), so a slot redraws its card only when one of these, or the slot's place, changes.
export interface AtomCardProps {
  // The atom's id; the card reads its record from collections.atoms.row(atom).
  atom: string;
  // The atom's level among the shown atoms (0 when its parent is not shown).
  depth: number;
  // At least one of the atom's children is on the canvas (collapsed ones count).
  hasChildren: boolean;
}
