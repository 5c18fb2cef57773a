// The search box over the canvas: a field and, under it, the hits grouped by session. Its
// logic is C++ (ui/search_box.h): this draws the store "searchBox", hands every change of
// the field's text to the core (which waits for typing to pause before it searches), and
// forwards the box's keys. The field's value is the page's own while the box is open, so a
// late echo of the text never overwrites keys typed since; it takes the core's text only
// when the core asks for the focus (opening, Ctrl+F).
//
// While the box is open its keys are taken on the window before any other handler sees
// them: Escape wherever the focus is, the arrows and Enter from inside the box. A press
// beside the box closes it. Texts are drawn as text; a matched word is a <mark> holding a
// text node, never markup.
import { useEffect, useRef } from "preact/hooks";
import { send } from "./bridge";
import type { Stores } from "./bridge_protocol";
import { stores } from "./state";

type Run = Stores["searchBox"]["groups"][number]["hits"][number]["title"][number];

const BOX_KEYS = new Set(["ArrowDown", "ArrowUp", "Enter"]);

function Runs(props: { runs: readonly Run[] }) {
  return (
    <>
      {props.runs.map((run, i) => (run.match ? <mark key={i}>{run.text}</mark> : <span key={i}>{run.text}</span>))}
    </>
  );
}

export function MagnifierIcon() {
  return (
    <svg class="magnifier" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <circle cx="6.75" cy="6.75" r="4.75" fill="none" stroke="currentColor" stroke-width="1.6" />
      <line x1="10.3" y1="10.3" x2="14.2" y2="14.2" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
    </svg>
  );
}

export function SearchBox() {
  const { text, groups, selected, searching, nothingFound, focusRequest } = stores.searchBox;
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const input = field.current;
    if (!input) return;
    if (input.value !== text.peek()) input.value = text.peek();
    input.focus();
    input.select();
  }, [focusRequest.value]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const inBox = box.current?.contains(event.target as Node) ?? false;
      if (event.key !== "Escape" && !(inBox && BOX_KEYS.has(event.key))) return;
      // Arrows would move the caret, Enter submit; Escape goes to no other handler.
      event.preventDefault();
      event.stopPropagation();
      send("searchBox|keyDown", { key: event.key });
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (box.current?.contains(target) || target?.closest(".search-button")) return;
      send("searchBox|close", {});
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, []);

  useEffect(() => {
    list.current?.querySelector(".search-hit.selected")?.scrollIntoView({ block: "nearest" });
  }, [selected.value]);

  const chosen = selected.value;
  return (
    <div class="search-anchor">
      <div class="search-box" ref={box} role="search">
        <div class="search-field">
          <MagnifierIcon />
          <input
            ref={field}
            type="text"
            aria-label="Search atoms"
            placeholder="Search every session"
            spellcheck={false}
            autocomplete="off"
            onInput={(event) => send("searchBox|setText", { text: event.currentTarget.value })}
          />
          {searching.value && <span class="search-busy" aria-label="Searching" />}
        </div>
        {nothingFound.value && <div class="search-empty">No atom matches</div>}
        {groups.value.length > 0 && (
          <div class="search-results" ref={list} role="listbox" aria-label="Results">
            {groups.value.map((group) => (
              <section class="search-group" key={group.sessionId}>
                <div class="search-session">
                  <span class="search-session-title">{group.title}</span>
                  <span class="search-session-date">{group.date}</span>
                </div>
                {group.hits.map((hit) => (
                  <div
                    key={hit.atomId}
                    class={hit.index === chosen ? "search-hit selected" : "search-hit"}
                    role="option"
                    aria-selected={hit.index === chosen}
                    data-atom-id={hit.atomId}
                    // The field keeps the focus, so the keys keep working after a click.
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => send("searchBox|openHit", { index: hit.index })}
                  >
                    <div class="search-hit-title">
                      <Runs runs={hit.title} />
                    </div>
                    {hit.snippet.length > 0 && (
                      <div class="search-hit-snippet">
                        <Runs runs={hit.snippet} />
                      </div>
                    )}
                  </div>
                ))}
              </section>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
