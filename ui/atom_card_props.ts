// The seam between the canvas and the atom card (ui/atom_card.tsx): what the canvas gives
// each card it mounts, and which of the pointer's events each side takes.
//
// The canvas mounts one AtomCard in each card slot (a box CARD_SLOT_WIDTH wide at the
// atom's position) and redraws it only when one of the props changes; the card follows
// everything else it shows (its atom's row, the view, the expansions, the link source, the
// clipboard, the settings, its popup) through signals of its own, so a change of one atom
// redraws one card.
//
// Pointer events:
// - The canvas owns dragging: a press on the slot starts a potential drag, and the click
//   that ends a drag that moved is the canvas's to swallow (stop it in the capture phase
//   on the slot, so the card never sees it). A click that reaches the card is the card's.
// - The card stops clicks, double-clicks, mouse-downs and pointer-downs on its title-line
//   buttons, inside its popup and inside its enlarged editor, so the slot and the canvas
//   never see them (no drag, no pan, no background click, no closing of the link
//   popover).
// - A wheel turn over the popup reaches the canvas (it zooms); over the editor's text area
//   it stops there (the text scrolls).
//
// Stacking: the open card's popup hangs below (or above) the card, over its neighbours; the
// canvas raises the slot of the open card (`view.expandedAtomId`) above the other slots.
// The popup's placement correction keeps it 8 px above the bottom of the element matching
// CANVAS_AREA_SELECTOR (the canvas's scrolling view), or of the window when there is none.
//
// The card's root element carries `data-atom-id` with the atom's id.
export interface AtomCardProps {
  // The atom's id; the card reads the atom's own row (`collections.atoms.row(atom)`).
  atom: string;
  // The atom's level among the atoms shown (0 when its parent is not shown); 0, 1 and 2 or
  // more look different.
  depth: number;
  // At least one of the atom's children is among the canvas's atoms (collapsed ones count).
  hasChildren: boolean;
}

export const CARD_SLOT_WIDTH = 260;

export const CANVAS_AREA_SELECTOR = ".canvas-area";
