// Stands in for Canvas until it is built: the active session's atoms as a plain list of
// titles, in the store's order. Each row reads its own atom's signal, so an edit redraws
// that row alone; the list redraws only when atoms come or go.
import { collections } from "./state";

function AtomTitle({ id }: { id: string }) {
  const atom = collections.atoms.row(id);
  if (!atom) return null;
  return (
    <li class="placeholder-atom" data-atom-id={id}>
      {atom.value.title}
    </li>
  );
}

export function CanvasPlaceholder() {
  return (
    <main class="workspace">
      <ol class="placeholder-atoms">
        {collections.atoms.ids.value.map((id) => (
          <AtomTitle key={id} id={id} />
        ))}
      </ol>
    </main>
  );
}
