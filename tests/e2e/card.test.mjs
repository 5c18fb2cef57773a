// The atom card in the real window, through the real stores: opening a card and every
// action of its popup, the editor inline and enlarged, colours and their propagation read
// back from the database, insert, delete, copy and drop, a link in link mode, media opened
// through the host's opener (a refused address shows its text and never navigates), and a
// hostile page whose texts are drawn as text. Screenshots of both themes are kept.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  canvasSettled,
  eventually,
  extractToken,
  freePort,
  hasDisplay,
  invoke,
  keepScreenshot,
  makeHome,
  postPage,
  readState,
  startKorvi,
  waitForState,
  withScreenshot,
  writePreferences,
} from "./harness.mjs";
import { Key } from "./webdriver.mjs";

// The demo session's atoms.
const KORVI = "00000001-0000-4000-8000-000000000001";
const NAVIGATE = "00000001-0000-4000-8000-000000000002";
const EXPAND = "00000001-0000-4000-8000-000000000003";
const HEAD_MODE = "00000001-0000-4000-8000-000000000004";
const CONNECT = "00000001-0000-4000-8000-000000000005";
const SESSIONS = "00000001-0000-4000-8000-000000000006";
const NOISE = "00000001-0000-4000-8000-000000000007";

// Rows of a query on the program's database, read by the sqlite3 shell as the program runs.
function databaseRows(home, sql) {
  const file = join(home.env.XDG_CONFIG_HOME, "com.korvi.app", "korvi.db");
  const result = spawnSync("sqlite3", ["-json", file, sql], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr}`);
  return result.stdout.trim() ? JSON.parse(result.stdout) : [];
}

const quoted = (text) => `'${text.replace(/'/g, "''")}'`;
const atomRow = (home, id) => databaseRows(home, `SELECT * FROM atoms WHERE id = ${quoted(id)}`)[0];

// Waits until the atom's stored row satisfies `check`; answers the row.
function storedAtom(home, id, check, what) {
  return eventually(() => {
    const row = atomRow(home, id);
    return row && check(row) ? row : null;
  }, what);
}

const ENTER = "\uE007";
const END = "\uE010";

const card = (id) => `.atom-card[data-atom-id="${id}"]`;
const openCard = (session) => readState(session, "state.stores.card.open.value");

// Scrolls the canvas until the card's title stands inside the view (the canvas mounts only
// the cards near the view), unless it does already.
async function showCard(session, id) {
  await canvasSettled(session);
  const moved = await session.execute(
    `const [id] = arguments; const c = window.__korviCanvas, view = c.view(), box = view.getBoundingClientRect();
     const title = document.querySelector(\`.atom-card[data-atom-id="\${id}"] .atom-card-title\`);
     if (title) {
       const r = title.getBoundingClientRect(), x = r.x + r.width / 2, y = r.y + r.height / 2;
       if (x > box.x && x < box.right && y > box.y && y < box.bottom) return false;
     }
     const state = window.__korviState, row = state.collections.canvasCards.row(id).value;
     const f = state.stores.canvas.frame.value, z = c.zoom.value;
     view.scrollLeft = (row.x + f.originX + 130) * z - view.clientWidth / 2;
     view.scrollTop = (row.y + f.originY) * z - view.clientHeight / 3;
     return true;`,
    [id],
  );
  if (moved) await canvasSettled(session);
}

// A real click on the card's title, away from its buttons.
async function clickCard(session, id) {
  await showCard(session, id);
  await session.click(await session.find(`${card(id)} .atom-card-title`));
}

async function openTheCard(session, id) {
  await clickCard(session, id);
  await waitForState(session, `state.stores.card.open.value?.id === "${id}"`, `the card ${id} open`);
}

// The popup's button named `name` (its accessible name).
async function action(session, name) {
  return session.find(`.card-popup [aria-label="${name}"]`);
}

async function press(session, name) {
  await session.click(await action(session, name));
}

// The id of the only atom of the active session titled `title`.
function atomTitled(session, title) {
  return waitForState(
    session,
    `(() => { const ids = state.collections.atoms.ids.value.filter((id) => state.collections.atoms.row(id).value.title === ${JSON.stringify(title)}); return ids.length === 1 && ids[0]; })()`,
    `the atom "${title}"`,
  );
}

// Replaces the text of the focused field the way a user would: select all, then type.
async function retype(session, selector, text) {
  const field = await session.find(selector);
  await session.click(field);
  await session.press(Key.Control, "a");
  await session.type(field, text);
}

describe("the atom card", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  let home;
  before(async () => {
    home = makeHome();
    korvi = await startKorvi({ home });
    await waitForState(korvi.session, "state.stores.app.started.value", "the start-up sequence");
    await waitForState(korvi.session, "state.collections.atoms.ids.value.length === 7", "the demo's atoms");
  });
  after(async () => {
    await korvi?.stop();
    home?.remove();
  });

  test("a click opens the popup with its actions; × closes it, and so does the background", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card open", async () => {
      await openTheCard(session, NAVIGATE);
      assert.equal((await openCard(session)).mode, "actions");
      const names = await session.execute(
        `return [...document.querySelectorAll(".card-popup .card-action")].map((b) => [b.getAttribute("aria-label"), b.title]);`,
      );
      assert.deepEqual(names, [
        ["Set head", "Make this atom the head of the current view"],
        ["Relevant", "Mark as relevant"],
        ["DeepSearch", "DeepSearch"],
        ["Colors", "Color"],
        ["Edit", "Edit atom"],
        ["Insert", "Insert a new atom"],
        ["Copy", "Copy atom and subtree to clipboard"],
        ["Delete", "Delete atom"],
      ]);
      // The body as plain text, and no preview while open.
      assert.match(await session.text(await session.find(".card-popup .card-body")), /^Drag any empty area to pan\./);
      assert.equal((await session.findAll(`${card(NAVIGATE)} .atom-card-preview`)).length, 0);
      assert.equal((await session.findAll(`${card(EXPAND)} .atom-card-preview`)).length, 1);
      // A click on the open card's title line leaves it open; one in the popup stays there.
      await clickCard(session, NAVIGATE);
      await session.click(await session.find(".card-popup .card-body"));
      assert.equal((await openCard(session))?.id, NAVIGATE);
      await keepScreenshot(session, "card-open-dark");

      await press(session, "Close");
      await waitForState(session, "state.stores.card.open.value === null", "the card closed");
      await openTheCard(session, NAVIGATE);
      await session.clickAt(700, 780); // the background
      await waitForState(session, "state.stores.view.expandedAtomId.value === null", "closed by the background");
    });
  });

  test("the title line: the collapse and layout buttons act alone, named by their state", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card title line", async () => {
      const collapse = await session.find(`${card(KORVI)} .atom-card-collapse`);
      assert.equal(await session.attribute(collapse, "aria-label"), "Collapse");
      await session.click(collapse);
      await waitForState(session, `state.stores.view.collapsedAtomIds.value.includes("${KORVI}")`, "collapsed");
      assert.equal(await session.attribute(collapse, "aria-label"), "Expand");
      await session.click(collapse);
      await waitForState(session, `state.stores.view.collapsedAtomIds.value.length === 0`, "shown again");

      const layout = await session.find(`${card(KORVI)} .atom-card-layout`);
      assert.equal(await session.attribute(layout, "aria-label"), "Cluster layout");
      await session.click(layout);
      await waitForState(session, `state.stores.view.clusterAtomIds.value.includes("${KORVI}")`, "cluster layout");
      assert.equal(await session.attribute(layout, "aria-label"), "Column layout");
      assert.equal(await readState(session, "state.stores.view.expandedAtomId.value"), null, "no click on the card");
      await invoke(session, "app|undo", {}); // the layout moved the children
    });
  });

  test("Relevant marks the atom and closes the card", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card relevant", async () => {
      await openTheCard(session, NAVIGATE);
      await press(session, "Relevant");
      await waitForState(session, `state.collections.atoms.row("${NAVIGATE}").value.relevant`, "relevant");
      assert.equal(await readState(session, "state.stores.view.expandedAtomId.value"), null);
      assert.match(await session.attribute(await session.find(card(NAVIGATE)), "class"), /\brelevant\b/);
    });
  });

  test("a colour is stored and Ctrl+Z takes it back", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card colour", async () => {
      await openTheCard(session, SESSIONS);
      await press(session, "Colors");
      await waitForState(session, "state.stores.card.open.value?.paletteOpen", "the palette");
      const swatches = await session.execute(
        `return [...document.querySelectorAll(".card-palette button")].map((b) => b.getAttribute("aria-label"));`,
      );
      assert.deepEqual(swatches, [
        "Clear",
        "Dark red",
        "Dark blue",
        "Terracotta",
        "Green",
        "Ochre",
        "Azure",
        "Clear color from all children",
      ]);
      await keepScreenshot(session, "card-palette-dark");
      await press(session, "Terracotta");
      await storedAtom(home, SESSIONS, (row) => row.color === "#b85c38", "the colour stored");
      assert.equal((await openCard(session)).paletteOpen, false);
      // The left border in the atom's colour, open or not (once its transition is over).
      await eventually(
        () => session.execute(`return getComputedStyle(document.querySelector('${card(SESSIONS)}')).borderLeft === "3px solid rgb(184, 92, 56)";`),
        "the coloured border",
      );

      await session.execute("document.activeElement?.blur();");
      await session.press(Key.Control, "z");
      await storedAtom(home, SESSIONS, (row) => row.color === null, "the colour undone");
    });
  });

  test("insert opens the new atom in its editor; Enter saves it", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card insert", async () => {
      await openTheCard(session, NAVIGATE);
      await press(session, "Insert");
      await waitForState(session, "state.stores.card.open.value?.mode === 'insert'", "the insert choices");
      assert.equal(await session.text(await session.find(".card-popup .card-text")), "Insert a new atom:");
      assert.equal((await session.findAll('.card-popup [aria-label="Intercalate"]')).length, 0, "no children");
      await press(session, "Child");
      const inserted = await waitForState(
        session,
        `state.stores.card.open.value?.mode === "editing" && state.stores.card.open.value.id !== "${NAVIGATE}" && state.stores.card.open.value`,
        "the new atom's editor",
      );
      assert.equal(inserted.editTitle, "New atom");
      assert.equal(inserted.editBody, "");
      assert.equal(await session.execute("return document.activeElement.className;"), "card-edit-title");
      await retype(session, ".card-popup .card-edit-title", "Level two");
      await session.press(ENTER);
      await storedAtom(home, inserted.id, (row) => row.title === "Level two" && row.parent_id === NAVIGATE, "saved");
      await waitForState(session, `state.stores.card.open.value?.mode === "actions"`, "the editor closed");

      // One level further down, for the propagation below, with the card at the view's
      // bottom edge: the new atom is drawn below the view and the canvas scrolls to it; its
      // editor has the focus, in view.
      await showCard(session, inserted.id);
      await session.execute(
        `const [id] = arguments, view = window.__korviCanvas.view();
         const card = document.querySelector(\`.atom-card[data-atom-id="\${id}"]\`).getBoundingClientRect();
         view.scrollTop += card.bottom - view.getBoundingClientRect().bottom + 4;`,
        [inserted.id],
      );
      await canvasSettled(session);
      await openTheCard(session, inserted.id);
      await press(session, "Insert");
      await press(session, "Child");
      await waitForState(session, `state.stores.card.open.value?.mode === "editing" && state.stores.card.open.value.id !== "${inserted.id}"`);
      const focused = await eventually(
        () => session.execute(`const e = document.activeElement, view = window.__korviCanvas.view().getBoundingClientRect();
          if (e?.className !== "card-edit-title") return false;
          const r = e.getBoundingClientRect();
          return r.top >= view.top && r.bottom <= view.bottom && r.left >= view.left && r.right <= view.right;`),
        "the new atom's title field focused, in view",
      );
      assert.equal(focused, true);
      await retype(session, ".card-popup .card-edit-title", "Level three");
      await session.click(await action(session, "Save"));
      await atomTitled(session, "Level three");
    });
  });

  test("propagating a colour fades it over three levels", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card propagate", async () => {
      const two = await atomTitled(session, "Level two");
      const three = await atomTitled(session, "Level three");
      await openTheCard(session, KORVI);
      await press(session, "Colors");
      await press(session, "Azure");
      await storedAtom(home, KORVI, (row) => row.color === "#2b7fd4", "the root's colour");
      await press(session, "Colors");
      const propagate = await action(session, "Propagate color to all children (fading)");
      assert.equal(await session.attribute(propagate, "title"), "Propagate color to all children (fading)");
      const before = await readState(session, "state.stores.history.canUndo.value");
      assert.equal(before, true);
      await session.click(propagate);
      await storedAtom(home, three, (row) => row.color === "rgba(43,127,212,0.37)", "the third level");
      assert.equal(atomRow(home, two).color, "rgba(43,127,212,0.52)");
      for (const child of [NAVIGATE, EXPAND, HEAD_MODE, CONNECT, SESSIONS, NOISE]) {
        assert.equal(atomRow(home, child).color, "rgba(43,127,212,0.72)", child);
      }
      assert.equal((await openCard(session)).paletteOpen, true, "the palette stays open");
      // One snapshot for the whole walk: one undo takes every descendant back.
      await session.execute("document.activeElement?.blur();");
      await session.press(Key.Control, "z");
      await storedAtom(home, three, (row) => row.color === null, "the walk undone");
      assert.equal(atomRow(home, NAVIGATE).color, null);
      assert.equal(atomRow(home, KORVI).color, "#2b7fd4");
    });
  });

  test("edit and save; an empty title saves nothing; Ctrl+Z in the title edits the text", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card edit", async () => {
      await openTheCard(session, CONNECT);
      await press(session, "Edit");
      await waitForState(session, "state.stores.card.open.value?.mode === 'editing'", "the editor");
      await retype(session, ".card-popup .card-edit-title", "  Links  ");
      // Enter in the body makes a new line.
      await retype(session, ".card-popup .card-edit-body", `Two atoms, one line.${ENTER}A note.`);
      await keepScreenshot(session, "card-editor-dark");
      await press(session, "Save");
      await storedAtom(home, CONNECT, (row) => row.title === "Links" && row.body === "Two atoms, one line.\nA note.", "the edit");

      await press(session, "Edit");
      await retype(session, ".card-popup .card-edit-title", " ");
      await session.press(ENTER);
      await waitForState(session, "state.stores.card.open.value?.mode === 'actions'", "the editor closed");
      assert.equal(atomRow(home, CONNECT).title, "Links", "an empty title keeps the old one");
      assert.equal(await readState(session, `state.collections.atoms.row("${CONNECT}").value.title`), "Links");

      // The title field keeps its own undo: the shell's undo does not run.
      const undoable = await readState(session, "state.stores.history.canUndo.value");
      await press(session, "Edit");
      const title = await session.find(".card-popup .card-edit-title");
      await session.click(title);
      await session.press(Key.Control, "a");
      await session.type(title, "Linked");
      await session.press(Key.Control, "z");
      assert.equal(await session.execute("return document.querySelector('.card-popup .card-edit-title').value;"), "Links");
      assert.equal(await readState(session, "state.stores.history.canUndo.value"), undoable);
      assert.equal(atomRow(home, CONNECT).title, "Links");

      // The enlarged editor shares the texts; Escape cancels.
      await session.press(END); // the undone text comes back selected
      await session.type(title, "!");
      await press(session, "Fullscreen");
      const dialog = await eventually(async () => (await session.findAll(".card-editor-dialog"))[0], "the enlarged editor");
      const size = await session.execute(
        `const d = document.querySelector(".card-editor-dialog").getBoundingClientRect(); return [d.width, d.height, innerWidth, innerHeight];`,
      );
      assert.equal(size[0], Math.min(700, size[2] * 0.9));
      assert.equal(size[1], Math.min(560, size[3] * 0.85));
      assert.equal(
        await session.execute("return document.querySelector('.card-editor-dialog .card-edit-title').value;"),
        "Links!",
      );
      await keepScreenshot(session, "card-enlarged-editor-dark");
      await session.click(await session.find('.card-editor-dialog [aria-label="Exit fullscreen"]'));
      await waitForState(session, "state.stores.card.open.value?.editFullscreen === false", "back inline");
      assert.equal(dialog !== undefined, true);
      await session.click(await session.find(".card-popup .card-edit-body"));
      await session.press(Key.Escape);
      await waitForState(session, "state.stores.card.open.value?.mode === 'actions'", "cancelled");
      assert.equal(atomRow(home, CONNECT).title, "Links");
    });
  });

  test("delete asks first for an atom with children and at once without", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card delete", async () => {
      const two = await atomTitled(session, "Level two");
      await openTheCard(session, NAVIGATE);
      await press(session, "Delete");
      await waitForState(session, "state.stores.card.open.value?.mode === 'confirmDelete'", "the confirmation");
      assert.equal(await session.text(await session.find(".card-popup .card-text")), "Delete Navigate?");
      assert.equal(await session.text(await session.find(".card-popup .card-text b")), "Navigate");
      await keepScreenshot(session, "card-confirm-delete-dark");
      // Closed by the background and opened again, it asks again.
      await session.clickAt(700, 780);
      await openTheCard(session, NAVIGATE);
      assert.equal((await openCard(session)).mode, "confirmDelete");
      await press(session, "Keep chain");
      await eventually(() => !atomRow(home, NAVIGATE), "Navigate deleted");
      assert.equal(atomRow(home, two).parent_id, KORVI, "its child moved up");

      await openTheCard(session, NOISE);
      await press(session, "Delete");
      await eventually(() => !atomRow(home, NOISE), "deleted at once");
    });
  });

  test("copy, then a click in drop mode pastes the entry as a child", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card drop", async () => {
      await openTheCard(session, HEAD_MODE);
      await press(session, "Copy");
      await waitForState(session, "state.stores.clipboard.entries.value.length === 1", "the copy");
      assert.equal(await readState(session, "state.stores.view.expandedAtomId.value"), null);
      await invoke(session, "clipboard|startDrop", { index: 0 });
      await waitForState(session, "state.stores.clipboard.pendingDropIndex.value === 0", "drop mode");
      assert.match(await session.attribute(await session.find(card(EXPAND)), "class"), /\bdrop-target\b/);
      await keepScreenshot(session, "card-drop-mode-dark");
      await clickCard(session, EXPAND);
      await waitForState(session, "state.stores.clipboard.pendingDropIndex.value === null", "drop mode over");
      const pasted = await eventually(
        () => databaseRows(home, `SELECT * FROM atoms WHERE parent_id = ${quoted(EXPAND)}`)[0],
        "the pasted atom stored",
      );
      assert.equal(pasted.title, "Head mode");
      assert.equal(await readState(session, "state.stores.view.expandedAtomId.value"), null, "pasted, not opened");
    });
  });

  test("the popup is moved inside the window's right edge, and above the card near the bottom", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card placement", async () => {
      const box = () =>
        session.execute(`const p = document.querySelector(".card-popup").getBoundingClientRect();
          const c = document.querySelector('${card(SESSIONS)}').getBoundingClientRect();
          const area = document.querySelector(".canvas-area").getBoundingClientRect();
          return { right: p.right, top: p.top, bottom: p.bottom, cardTop: c.top, cardRight: c.right,
                   cardBottom: c.bottom, width: document.documentElement.clientWidth, areaBottom: area.bottom,
                   popupWidth: p.width, cardWidth: c.width };`);
      // The card scrolled to stand 40 px past the window's right edge, in the lower half of
      // the canvas (room below for the short popup, not for the long one).
      await showCard(session, SESSIONS);
      await session.execute(
        `const view = window.__korviCanvas.view(), area = view.getBoundingClientRect();
         const c = document.querySelector('${card(SESSIONS)}').getBoundingClientRect();
         view.scrollLeft += c.right - (document.documentElement.clientWidth + 40);
         view.scrollTop += c.top - (area.top + 0.62 * area.height);`,
      );
      await canvasSettled(session);
      await openTheCard(session, SESSIONS);
      let at = await box();
      assert.ok(at.cardRight > at.width, "the card itself reaches past the edge");
      assert.equal(at.right, at.width - 8);
      // The popup hangs in the field, so its 6 px gap is scaled by the canvas's zoom.
      const zoom = await readState(session, "state.stores.canvas.zoom.value");
      const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.5, `${what}: ${a} against ${b}`);
      near(at.top, at.cardBottom + 6 * zoom, "below the card");
      assert.equal(at.popupWidth, at.cardWidth, "as wide as the card");

      // A body long enough to end below the canvas: the popup opens above the card.
      await press(session, "Edit");
      const lines = Array.from({ length: 40 }, (_, i) => `Line ${i + 1}`).join(ENTER);
      await retype(session, ".card-popup .card-edit-body", lines);
      await press(session, "Save");
      await waitForState(session, "state.stores.card.open.value?.mode === 'actions'", "saved");
      await press(session, "Close"); // over the scrolling body, by the scroll bar
      await openTheCard(session, SESSIONS);
      // The popup is placed again once its long body is drawn.
      await eventually(async () => Math.abs((at = await box()).bottom - (at.cardTop - 6 * zoom)) < 0.5, "the popup above", 3000).catch(() => {});
      near(at.bottom, at.cardTop - 6 * zoom, "above the card");
      assert.equal(at.right, at.width - 8);
      await keepScreenshot(session, "card-placed-dark");
      await press(session, "Close");
    });
  });

  test("in link mode two clicks make a link", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card link", async () => {
      await invoke(session, "atoms|setSkiaActive", { active: true });
      await waitForState(session, "state.stores.view.skiaActive.value", "link mode");
      await clickCard(session, EXPAND);
      await waitForState(session, `state.stores.skia.linkSourceId.value === "${EXPAND}"`, "the source");
      assert.match(await session.attribute(await session.find(card(EXPAND)), "class"), /\blink-source\b/);
      await keepScreenshot(session, "card-link-source-dark");
      await clickCard(session, HEAD_MODE);
      await waitForState(session, "state.stores.skia.linkSourceId.value === null", "the source cleared");
      const links = await eventually(() => {
        const rows = databaseRows(home, "SELECT from_id, to_id FROM skia_links");
        return rows.length === 1 && rows;
      }, "the link stored");
      assert.deepEqual(links, [{ from_id: EXPAND, to_id: HEAD_MODE }]);
      assert.equal(await readState(session, "state.stores.view.expandedAtomId.value"), null, "no card opened");
      await invoke(session, "atoms|setSkiaActive", { active: false });
    });
  });
});

// A page from the extension, imported syntactically: its media open through the opener, and
// its hostile texts are drawn as text.
const HOSTILE = `<html><head><title>Media page</title></head><body><h1>Media page</h1><p>Intro.</p>
<h2>Pictures</h2><p>See <img src="pic.png" alt="A picture"> and <a href="report.pdf">the report</a>
and <a href="file:///etc/passwd">a local file</a>.</p>
<h2>&lt;img src=x onerror="window.__pwned = 'title'"&gt;</h2><p>&lt;script&gt;window.__pwned = 'body'&lt;/script&gt;</p>
<h2>Real markup <img src=x onerror="window.__pwned = 'markup'"><script>window.__pwned = 'script'</script></h2><p>Plain.</p>
</body></html>`;

describe("the atom card with a page from the extension", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  let korvi;
  let home;
  before(async () => {
    home = makeHome();
    writePreferences(home, { "korvi-theme": "light", korvi_settings: { showMedia: true } });
    const port = String(await freePort());
    korvi = await startKorvi({ home, env: { KORVI_EXTRACT_PORT: port } });
    const { session } = korvi;
    await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
    const token = await eventually(() => extractToken(home), "the extract token");
    const fields = { source_title: "Media page", source_url: "https://example.org/page/" };
    assert.equal(await eventually(() => postPage(port, token, HOSTILE, fields), "the endpoint"), 200);
    await waitForState(session, "state.stores.app.extractPopupOpen.value", "the extract popup");
    await session.click(await session.find(".extract-mode")); // Syntactic
    await waitForState(session, "state.stores.settings.parserMode.value === 'syntactic'", "syntactic mode");
    await atomTitled(session, "Pictures");
  });
  after(async () => {
    await korvi?.stop();
    home?.remove();
  });

  test("page media open through the opener; a refused address shows its text and stays put", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card media", async () => {
      const pictures = await atomTitled(session, "Pictures");
      await openTheCard(session, pictures);
      const tiles = await waitForState(
        session,
        "(state.stores.card.open.value?.pageMedia ?? []).length === 3 && state.stores.card.open.value.pageMedia",
        "the page media",
      );
      assert.deepEqual(
        tiles.map((item) => [item.type, item.url, item.glyph, item.label]),
        [
          ["image", "https://example.org/page/pic.png", "⬜", "A picture"],
          ["doc", "https://example.org/page/report.pdf", "⎗", "the report"],
          ["link", "file:///etc/passwd", "↗", "a local file"],
        ],
      );
      const drawn = await session.execute(
        `return [...document.querySelectorAll(".card-media-tile")].map((t) => [t.textContent, t.title]);`,
      );
      assert.deepEqual(drawn, [
        ["⬜", "A picture"],
        ["⎗", "the report"],
        ["↗", "a local file"],
      ]);
      await keepScreenshot(session, "card-media-light");
      const location = await session.execute("return location.href;");
      const [picture, , local] = await session.findAll(".card-media-tile");
      await session.click(picture);
      await eventually(() => home.openedAddresses().includes("https://example.org/page/pic.png"), "the opener");
      await session.click(local);
      const refused = await eventually(async () => (await session.findAll(".card-refused"))[0], "the refusal");
      assert.equal(await session.text(refused), "Not allowed to open url file:///etc/passwd");
      assert.equal(await session.execute("return location.href;"), location);
      assert.ok(!home.openedAddresses().includes("file:///etc/passwd"));
    });
  });

  test("body media are listed and open through the opener", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card body media", async () => {
      const pictures = await atomTitled(session, "Pictures");
      await openTheCard(session, pictures);
      await press(session, "Edit");
      await retype(session, ".card-popup .card-edit-body", "![chart](https://x.example/c.png) see [the site](https://x.example/) and [](https://x.example/empty)");
      await press(session, "Save");
      const lines = await waitForState(
        session,
        "state.stores.card.open.value?.mode === 'actions' && [...document.querySelectorAll('.card-media-line')].map((l) => l.textContent)",
        "the body media",
      );
      assert.deepEqual(lines, ["⬜chart", "↗the site"]);
      await session.click((await session.findAll(".card-media-line"))[1]);
      await eventually(() => home.openedAddresses().includes("https://x.example/"), "the opener");
    });
  });

  test("titles and bodies holding markup are drawn as text, and nothing runs", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card text is text", async () => {
      await invoke(session, "atoms|setActive", { id: null }); // no popup over the cards
      const literal = `<img src=x onerror="window.__pwned = 'title'">`;
      const hostile = await atomTitled(session, literal);
      const title = await session.find(`${card(hostile)} .atom-card-title`);
      assert.equal(await session.text(title), literal);
      // A body holding markup, written through the editor.
      const body = `<b>bold</b> <img src=x onerror="window.__pwned = 'body'"><script>window.__pwned = 'run'</script>`;
      await openTheCard(session, hostile);
      await press(session, "Edit");
      await retype(session, ".card-popup .card-edit-body", body);
      await press(session, "Save");
      await storedAtom(home, hostile, (row) => row.body === body, "the body stored");
      await waitForState(session, "state.stores.card.open.value?.mode === 'actions'", "the editor closed");
      assert.equal(await session.execute("return document.querySelector('.card-popup .card-body').textContent;"), body);
      await press(session, "Close");
      await waitForState(session, "state.stores.card.open.value === null", "closed");
      assert.equal(await session.execute(`return document.querySelector('${card(hostile)} .atom-card-preview').textContent;`), body);
      assert.ok(
        await readState(
          session,
          "state.collections.atoms.ids.value.some((id) => state.collections.atoms.row(id).value.title.startsWith('Real markup'))",
        ),
      );
      await keepScreenshot(session, "card-hostile-light");
      assert.equal(
        await session.execute("return document.querySelectorAll('.atom-card img, .atom-card script, .card-popup img, .card-popup script').length;"),
        0,
      );
      assert.equal(await session.execute("return window.__pwned ?? null;"), null);
    });
  });

  test("the light theme: the closed cards, an open card with its palette, the editor", async () => {
    const { session } = korvi;
    await withScreenshot(session, "card light", async () => {
      await session.clickAt(700, 780);
      await keepScreenshot(session, "card-closed-light");
      const pictures = await atomTitled(session, "Pictures");
      await openTheCard(session, pictures);
      await press(session, "Colors");
      await waitForState(session, "state.stores.card.open.value?.paletteOpen", "the palette");
      await keepScreenshot(session, "card-palette-light");
      await press(session, "Edit");
      await keepScreenshot(session, "card-editor-light");
      await press(session, "Fullscreen");
      await eventually(async () => (await session.findAll(".card-editor-dialog")).length === 1, "the enlarged editor");
      await keepScreenshot(session, "card-enlarged-editor-light");
      await session.clickAt(10, 10); // the backdrop, beside the dialog
      await waitForState(session, "state.stores.card.open.value?.editFullscreen === false", "the backdrop shrinks it");
      await press(session, "Cancel");
    });
  });
});
