// The canvas in the real window: the field and its origin, the first fit, wheel zoom with its
// steps and bounds, the fit, pans, card drags (the threshold, Shift, the long press, the
// swallowed click, undo), the origin moving without a jump, head mode and collapse, the
// noise filter, link mode's popover, culling and the overview, a decomposed atom's children
// stacked by their drawn heights, a culled card coming back in the state it left in (its
// popup, its editor with unsaved text), and both themes.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  canvasSettled,
  eventually,
  hasDisplay,
  importSession,
  keepScreenshot,
  makeHome,
  readState,
  sqlite,
  startFakeClaude,
  startKorvi,
  waitForState,
  withScreenshot,
  writePreferences,
} from "./harness.mjs";
import { Key } from "./webdriver.mjs";

const skip = !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)";

// ---- reading the window ------------------------------------------------------------------

const cardRow = (session, id) => readState(session, `state.collections.canvasCards.row(${JSON.stringify(id)})?.value ?? null`);
const shownIds = (session) => readState(session, "state.collections.canvasCards.ids.value");
const zoom = (session) => readState(session, "state.stores.canvas.zoom.value");
const frame = (session) => readState(session, "state.stores.canvas.frame.value");

// The card's box in the window, or null while it is not mounted.
const slotBox = (session, id) =>
  session.execute(
    `const slot = document.querySelector('.canvas-slot[data-atom-id="' + arguments[0] + '"]');
     if (!slot) return null;
     const r = slot.getBoundingClientRect();
     return { x: r.x, y: r.y, width: r.width, height: r.height };`,
    [id],
  );

const viewBox = (session) =>
  session.execute(`const r = window.__korviCanvas.view().getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);

// Wheel events as the window delivers them (WebDriver's wheel actions do not reach the page
// on this build), one after the other, each once the canvas has applied the last.
async function wheel(session, at, deltaY, times = 1) {
  for (let i = 0; i < times; i++) {
    await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [x, y, deltaY] = arguments;
       const target = document.elementFromPoint(x, y);
       const before = window.__korviCanvas.zoom.value;
       target.dispatchEvent(new WheelEvent("wheel", { deltaY, clientX: x, clientY: y, bubbles: true, cancelable: true }));
       // A step at a bound changes nothing; any other lands within a few frames.
       let frames = 0;
       const wait = () => (window.__korviCanvas.zoom.value !== before || ++frames > 20 ? done() : requestAnimationFrame(wait));
       wait();`,
      [at.x, at.y, deltaY],
    );
  }
  await canvasSettled(session);
}

// A press at `from` moved to `to` in `steps` and released, by a real mouse.
async function mouseDrag(session, from, to, { steps = 8, keys = [] } = {}) {
  const points = [from];
  for (let i = 1; i <= steps; i++) {
    points.push({ x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: Math.round(from.y + ((to.y - from.y) * i) / steps) });
  }
  await session.drag(points, { keys });
  await canvasSettled(session);
}

const centre = (box) => ({ x: Math.round(box.x + 30), y: Math.round(box.y + 10) });

// ---- a session made for these tests ---------------------------------------------------------

const SESSION_ID = "11111111-1111-4111-8111-111111111111";
const atom = (n, parent, x, y, extra = {}) => ({
  id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
  title: extra.title ?? `Atom ${n}`,
  body: "",
  parent_id: parent === null ? null : `00000000-0000-4000-8000-${String(parent).padStart(12, "0")}`,
  session_id: SESSION_ID,
  timestamp: 1700000000000 + n,
  noise: extra.noise ?? false,
  depth: 0,
  raw_content: "",
  children_parsed: true,
  x,
  y,
});

// Root 1 with children 2 (its own child 3, collapsed in a test) and 4, a noise child 5; a
// second root 6 far to the right with a child 7; links 2 → 6 and 4 → 7.
function testSession() {
  const atoms = [
    atom(1, null, 0, 0, { title: "First root" }),
    atom(2, 1, 0, 130, { title: "Left branch" }),
    atom(3, 2, 0, 260, { title: "Deep leaf" }),
    atom(4, 1, 310, 130, { title: "Right branch" }),
    atom(5, 1, 620, 130, { title: "Thanks for reading", noise: true }),
    atom(6, null, 1400, 0, { title: "Second root" }),
    atom(7, 6, 1400, 130, { title: "Second child" }),
  ];
  const link = (n, from, to) => ({
    id: `22222222-2222-4222-8222-${String(n).padStart(12, "0")}`,
    from_id: atoms[from - 1].id,
    to_id: atoms[to - 1].id,
    session_id: SESSION_ID,
  });
  return {
    version: 1,
    session: {
      id: SESSION_ID,
      title: "Canvas test",
      created_at: 1700000000000,
      updated_at: 1700000000000,
      pinned: true,
      token_count: 0,
      origin: "internal",
      parserMode: "syntactic",
    },
    atoms,
    skiaLinks: [link(1, 2, 6), link(2, 4, 7)],
  };
}

async function idsByTitle(session) {
  return readState(
    session,
    `Object.fromEntries(state.collections.atoms.ids.value.map((id) => [state.collections.atoms.row(id).value.title, id]))`,
  );
}

// Starts the program on `home`, whose first session is a stored one, and waits for its first
// fit; answers the program, its session and the atoms' ids by title.
async function startOnStoredSession(home, env = {}) {
  const korvi = await startKorvi({ home, env });
  const { session } = korvi;
  await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
  await waitForState(session, `state.stores.sessions.activeSessionId.value !== "demo"`, "the stored session");
  await waitForState(session, "state.stores.canvas.zoom.value === 0.8", "the first fit");
  await canvasSettled(session);
  return { korvi, session, id: await idsByTitle(session) };
}

// ---- the demo session and a new one ------------------------------------------------------------

describe("the canvas on the demo session", { skip }, () => {
  let korvi;
  let session;
  before(async () => {
    korvi = await startKorvi();
    session = korvi.session;
    await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
    await waitForState(session, "state.stores.canvas.zoom.value === 0.8", "the first fit");
    await canvasSettled(session);
  });
  after(async () => {
    await korvi?.stop();
  });

  test("the first fit: zoom 0.8 with the top-level atoms centred in the view", async () => {
    await withScreenshot(session, "canvas first fit", async () => {
      await keepScreenshot(session, "canvas-dark");
      const view = await viewBox(session);
      const ids = await shownIds(session);
      const roots = [];
      for (const id of ids) {
        const row = await cardRow(session, id);
        if (row.depth === 0) roots.push(row);
      }
      const left = Math.min(...roots.map((r) => r.x));
      const right = Math.max(...roots.map((r) => r.x)) + 260;
      const top = Math.min(...roots.map((r) => r.y));
      const bottom = Math.max(...roots.map((r) => r.y)) + 80;
      const f = await frame(session);
      const scroll = await session.execute("return window.__korviCanvas.scroll();");
      assert.ok(Math.abs(((left + right) / 2 + f.originX) * 0.8 - view.width / 2 - scroll.x) <= 1);
      assert.ok(Math.abs(((top + bottom) / 2 + f.originY) * 0.8 - view.height / 2 - scroll.y) <= 1);
      // Every card of the demo is in view, so every one is mounted.
      assert.equal((await session.findAll(".canvas-slot")).length, ids.length);
    });
  });

  test("wheel steps of 0.08 stop at 0.15 and 2 and keep the point under the pointer still", async () => {
    await withScreenshot(session, "canvas wheel", async () => {
      const [root] = await shownIds(session);
      const card = await slotBox(session, root);
      const at = { x: Math.round(card.x + 40), y: Math.round(card.y + 8) };
      // The field point under the pointer, before and after, by the card's box.
      const offset = async () => {
        const box = await slotBox(session, root);
        return { x: (at.x - box.x) / box.width, y: (at.y - box.y) / box.width };
      };
      const before = await offset();
      await wheel(session, at, 120);
      assert.ok(Math.abs((await zoom(session)) - 0.72) < 1e-9);
      const kept = await offset();
      assert.ok(Math.abs(kept.x - before.x) < 0.01 && Math.abs(kept.y - before.y) < 0.01, JSON.stringify({ before, kept }));

      await wheel(session, at, 120, 9); // 0.72 − 9 × 0.08 is below the bound
      assert.equal(await zoom(session), 0.15);
      await wheel(session, at, -120, 30);
      assert.equal(await zoom(session), 2);
      await wheel(session, at, 0); // a purely horizontal turn zooms in too: already at 2
      assert.equal(await zoom(session), 2);
    });
  });

  test("⊡ always sets zoom 0.8 and centres the top-level atoms", async () => {
    await withScreenshot(session, "canvas fit button", async () => {
      await session.click(await session.find('.canvas-control[title="Fit all atoms in view"]'));
      await waitForState(session, "state.stores.canvas.zoom.value === 0.8", "the fit");
      await canvasSettled(session);
      assert.equal(await session.execute("return window.__korviCanvas.zoom.value;"), 0.8);
    });
  });

  test("below zoom 0.4 no card is mounted and the cards are drawn in the 2D layer", async () => {
    await withScreenshot(session, "canvas overview", async () => {
      const view = await viewBox(session);
      const middle = { x: Math.round(view.x + view.width / 2), y: Math.round(view.y + view.height / 2) };
      await wheel(session, middle, 120, 6); // 0.8 → 0.32
      assert.ok((await zoom(session)) < 0.4);
      assert.equal((await session.findAll(".canvas-slot")).length, 0);
      const [root] = await shownIds(session);
      const row = await cardRow(session, root);
      // The layer's pixel in the middle of the root's rectangle has the card's surface colour.
      const painted = await session.execute(
        `const [x, y] = arguments;
         const c = window.__korviCanvas; const f = window.__korviState.stores.canvas.frame.value;
         const z = c.zoom.value, s = c.scroll(), ratio = window.devicePixelRatio || 1;
         const layer = document.querySelector(".canvas-layer");
         const px = Math.round(((x + f.originX + 130) * z - s.x) * ratio), py = Math.round(((y + f.originY + 10) * z - s.y) * ratio);
         const [r, g, b] = layer.getContext("2d").getImageData(px, py, 1, 1).data;
         return [r, g, b];`,
        [row.x, row.y],
      );
      assert.deepEqual(painted, [0x16, 0x16, 0x18], "the dark theme's surface");
      await keepScreenshot(session, "canvas-overview-dark");
      await session.click(await session.find('.canvas-control[title="Fit all atoms in view"]'));
      await waitForState(session, "state.stores.canvas.zoom.value === 0.8", "the fit");
      await canvasSettled(session);
    });
  });

  // The layer against a dashed stroke (3 on, 5 off) of every parent line, drawn whole; the
  // ends of the lines of `moved` (an atom id) shifted by `by` (field units) as its drag does.
  const compareLines = (moved = null, by = { x: 0, y: 0 }) =>
    session.execute(
      `const [moved, by] = arguments;
      const state = window.__korviState, c = window.__korviCanvas;
      if (state.stores.settings.parserMode.value === "syntactic") return null; // the dot grid would differ
      const layer = document.querySelector(".canvas-layer");
      const reference = document.createElement("canvas");
      reference.width = layer.width; reference.height = layer.height;
      const ctx = reference.getContext("2d");
      const z = c.zoom.value * (window.devicePixelRatio || 1), s = c.scroll(), ratio = window.devicePixelRatio || 1;
      ctx.setTransform(z, 0, 0, z, -s.x * ratio, -s.y * ratio);
      ctx.beginPath();
      let lines = 0;
      for (const id of state.collections.canvasCards.ids.value) {
        const row = state.collections.canvasCards.row(id).value;
        const line = row.line;
        if (!line) continue;
        lines++;
        const from = row.parentId === moved ? { x: line.from.x + by.x, y: line.from.y + by.y } : line.from;
        const to = id === moved ? { x: line.to.x + by.x, y: line.to.y + by.y } : line.to;
        ctx.moveTo(from.x, from.y);
        ctx.lineTo(to.x, to.y);
      }
      ctx.globalAlpha = 0.7;
      ctx.strokeStyle = getComputedStyle(document.documentElement).getPropertyValue("--color-border").trim();
      ctx.lineWidth = 1.5;
      ctx.setLineDash([3, 5]);
      ctx.stroke();
      const a = layer.getContext("2d").getImageData(0, 0, layer.width, layer.height).data;
      const b = ctx.getImageData(0, 0, layer.width, layer.height).data;
      let drawn = 0, differing = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (b[i + 3] > 0) drawn++;
        if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]), Math.abs(a[i + 3] - b[i + 3])) > 24) differing++;
      }
      return { lines, drawn, differing };`,
      [moved, by],
    );
  const assertLinesDrawn = (compared) => {
    assert.ok(compared, "the demo draws no dot grid");
    assert.ok(compared.lines > 0 && compared.drawn > 200, `lines are shown: ${JSON.stringify(compared)}`);
    assert.ok(compared.differing <= compared.drawn / 200, `the layer draws the dashed lines: ${JSON.stringify(compared)}`);
  };

  test("the parent lines in the 2D layer are the dashed lines, also where the view cuts them", async () => {
    const view = await viewBox(session);
    await session.execute("const v = window.__korviCanvas.view(); v.scrollLeft += arguments[0]; v.scrollTop += arguments[1];", [
      Math.round(view.width / 3) + 0.5,
      Math.round(view.height / 4),
    ]);
    await canvasSettled(session);
    assertLinesDrawn(await compareLines());
    await session.click(await session.find('.canvas-control[title="Fit all atoms in view"]'));
    await waitForState(session, "state.stores.canvas.zoom.value === 0.8", "the fit");
    await canvasSettled(session);
  });

  test("while a card is dragged, the ends of its lines go with it", async () => {
    const ids = await shownIds(session);
    const rows = await Promise.all(ids.map((id) => cardRow(session, id)));
    // A card whose lines start at it, and one whose line ends at it.
    const cards = [rows.find((row) => row.hasChildren), rows.find((row) => row.parentId !== null)];
    assert.ok(cards.every(Boolean), "the demo has a parent and a child");
    const by = { x: 64, y: 32 };
    for (const card of cards) {
      const from = centre(await slotBox(session, card.id));
      await session.pointer([
        { type: "pointerMove", x: from.x, y: from.y, duration: 0, origin: "viewport" },
        { type: "pointerDown", button: 0 },
        ...[1, 2, 3, 4].map((i) => ({ type: "pointerMove", x: from.x + (by.x * i) / 4, y: from.y + (by.y * i) / 4, duration: 16, origin: "viewport" })),
      ]);
      try {
        await canvasSettled(session);
        const z = await zoom(session);
        assertLinesDrawn(await compareLines(card.id, { x: by.x / z, y: by.y / z }));
      } finally {
        await session.pointer([{ type: "pointerUp", button: 0 }]);
      }
      await canvasSettled(session);
      await session.press(Key.Control, "z");
      await eventuallyRows(session, [card.id], [card]);
    }
  });

  test("a subtree dragged with Shift moves every descendant, and one undo puts them all back", async () => {
    await withScreenshot(session, "canvas subtree drag", async () => {
      const ids = await shownIds(session);
      const rows = async () => Promise.all(ids.map((id) => cardRow(session, id)));
      const before = await rows();
      const from = centre(await slotBox(session, ids[0]));
      await mouseDrag(session, from, { x: from.x + 80, y: from.y + 40 }, { keys: [Key.Shift] });
      const after = await rows();
      for (let i = 0; i < ids.length; i++) {
        assert.ok(Math.abs(after[i].x - before[i].x - 100) < 1e-6, `${after[i].id} moved by 100 across`);
        assert.ok(Math.abs(after[i].y - before[i].y - 50) < 1e-6, `${after[i].id} moved by 50 down`);
      }
      await session.press(Key.Control, "z");
      await eventuallyRows(session, ids, before);
    });
  });

  test("a touch held 500 ms drags the subtree; one moved away at once drags the atom alone", async () => {
    await withScreenshot(session, "canvas long press", async () => {
      const ids = await shownIds(session);
      const rows = async () => Promise.all(ids.map((id) => cardRow(session, id)));
      const touch = (holdMs, dx) =>
        session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const [id, holdMs, dx] = arguments;
           const slot = document.querySelector('.canvas-slot[data-atom-id="' + id + '"] > *');
           const box = slot.getBoundingClientRect();
           const at = (x) => ({ pointerId: 41, pointerType: "touch", isPrimary: true, bubbles: true, cancelable: true,
                               clientX: box.x + 30 + x, clientY: box.y + 10 });
           slot.dispatchEvent(new PointerEvent("pointerdown", at(0)));
           setTimeout(() => {
             let x = 0;
             const step = () => {
               x += 10;
               slot.dispatchEvent(new PointerEvent("pointermove", at(x)));
               if (x < dx) return setTimeout(step, 20);
               setTimeout(() => { slot.dispatchEvent(new PointerEvent("pointerup", at(x))); done(); }, 50);
             };
             step();
           }, holdMs);`,
          [ids[0], holdMs, dx],
        );
      const before = await rows();
      await touch(650, 80);
      await canvasSettled(session);
      const held = await rows();
      for (let i = 0; i < ids.length; i++) assert.ok(Math.abs(held[i].x - before[i].x - 100) < 1e-6, `${ids[i]} came along`);

      await touch(0, 80);
      await canvasSettled(session);
      const alone = await rows();
      assert.ok(Math.abs(alone[0].x - held[0].x - 100) < 1e-6, "the pressed atom moved");
      for (let i = 1; i < ids.length; i++) assert.equal(alone[i].x, held[i].x, `${ids[i]} stayed`);
    });
  });

  test("a card dragged to x = −500 moves the origin to 1300 and nothing on the screen jumps", async () => {
    await withScreenshot(session, "canvas origin", async () => {
      const view = await viewBox(session);
      await wheel(session, { x: Math.round(view.x + view.width / 2), y: Math.round(view.y + view.height / 2) }, 120, 4);
      const z = await zoom(session);
      // The card that reaches x = −500 with the shortest drag; the root stays still.
      const [still, ...others] = await shownIds(session);
      let best = null;
      for (const id of others) {
        const row = await cardRow(session, id);
        const from = centre(await slotBox(session, id));
        const dx = Math.round((-500 - row.x) * z);
        if (from.x + dx > view.x + 5 && (!best || dx > best.dx)) best = { id, row, from, dx };
      }
      assert.ok(best, "a card can be dragged there within the view");
      const stillBefore = await slotBox(session, still);
      await mouseDrag(session, best.from, { x: best.from.x + best.dx, y: best.from.y }, { steps: 12 });
      const moved = await cardRow(session, best.id);
      assert.ok(Math.abs(moved.x - (best.row.x + best.dx / z)) < 1e-6);
      assert.ok(moved.x < -495 && moved.x > -505, String(moved.x));
      assert.equal((await frame(session)).originX, 800 - moved.x);
      const stillAfter = await slotBox(session, still);
      assert.ok(Math.abs(stillAfter.x - stillBefore.x) < 1 && Math.abs(stillAfter.y - stillBefore.y) < 1, "the picture stayed still");
    });
  });

  test("a card culled while far from the view comes back at its place, its drawn height kept", async () => {
    await withScreenshot(session, "canvas culling", async () => {
      // At zoom 2 the field is far wider than the view.
      const view = await viewBox(session);
      await wheel(session, { x: Math.round(view.x + view.width / 2), y: Math.round(view.y + view.height / 2) }, -120, 20);
      const [id] = await session.execute("return window.__korviCanvas.mounted.value;");
      const box = await slotBox(session, id);
      const height = await session.execute("return window.__korviCanvas.heights().get(arguments[0]);", [id]);
      assert.ok(height > 0);
      const scrollTo = async (x) => {
        await session.execute("window.__korviCanvas.view().scrollLeft = arguments[0];", [x]);
        await canvasSettled(session);
      };
      const start = (await session.execute("return window.__korviCanvas.scroll();")).x;
      // Its right edge 800 px left of the view: beyond the 768 px a mounted card stays for.
      await scrollTo(start + Math.round(box.x + box.width - view.x + 800));
      assert.equal(await slotBox(session, id), null, "not mounted out of view");
      await scrollTo(start);
      const back = await slotBox(session, id);
      assert.ok(back && Math.abs(back.x - box.x) < 1 && Math.abs(back.y - box.y) < 1, JSON.stringify({ box, back }));
      assert.equal(await session.execute("return window.__korviCanvas.heights().get(arguments[0]);", [id]), height);
    });
  });

  test("a new session shows only the empty state on the least field, and its first atom at (60, 60) moves the origin to (800, 800)", async () => {
    await withScreenshot(session, "canvas empty", async () => {
      await session.click(await session.find('.header-button[aria-label="New session"]'));
      await waitForState(session, "state.stores.canvas.showsEmptyState.value", "the empty state");
      assert.deepEqual(await frame(session), { originX: 800, originY: 600, width: 2400, height: 1800 });
      const lines = await session.execute(`return [...document.querySelectorAll(".canvas-empty > *")].map((e) => e.textContent);`);
      assert.deepEqual(lines, [
        "Type in the input below to create your first atom.",
        "Or use the Korvi Chrome extension to import any web page.",
        "+ Create a blank atom",
      ]);
      assert.equal((await session.findAll(".canvas-field")).length, 0);
      await keepScreenshot(session, "canvas-empty-dark");
      await session.click(await session.find(".canvas-empty-button"));
      await waitForState(session, "state.collections.canvasCards.ids.value.length === 1", "the blank atom");
      const [id] = await shownIds(session);
      const row = await cardRow(session, id);
      assert.deepEqual([row.x, row.y], [60, 60]);
      assert.deepEqual(await frame(session), { originX: 800, originY: 800, width: 2400, height: 1800 });
    });
  });
});

async function eventuallyRows(session, ids, expected) {
  await waitForState(
    session,
    `(${JSON.stringify(expected)}).every((row) => { const now = state.collections.canvasCards.row(row.id).value; return now.x === row.x && now.y === row.y; })`,
    "every card back where it was",
  );
}

// ---- a session of our own -----------------------------------------------------------------

describe("the canvas on a stored session, noise filtered, in the light theme", { skip }, () => {
  let korvi;
  let session;
  let id;
  before(async () => {
    const home = makeHome();
    writePreferences(home, { korvi_settings: { noiseDefault: false, parserMode: "syntactic" }, "korvi-theme": "light" });
    const stored = importSession(home, testSession(), { first: true });
    // An import does not take notes over; the first link gets its note as a user's edit would.
    sqlite(
      home,
      `UPDATE skia_links SET note = 'Both about roots' WHERE session_id = '${stored}' AND from_id =
         (SELECT id FROM atoms WHERE session_id = '${stored}' AND title = 'Left branch')`,
    );
    ({ korvi, session, id } = await startOnStoredSession(home));
  });
  after(async () => {
    await korvi?.stop();
    korvi?.home.remove();
  });

  test("noise atoms have no card and no line while the noise filter is on", async () => {
    await withScreenshot(session, "canvas noise", async () => {
      const shown = await shownIds(session);
      assert.equal(shown.length, 6);
      assert.ok(!shown.includes(id["Thanks for reading"]));
      assert.equal(await slotBox(session, id["Thanks for reading"]), null);
      await keepScreenshot(session, "canvas-light");
    });
  });

  test("head mode shows the head's subtree, collapsed children included, with the breadcrumb bar over it", async () => {
    await withScreenshot(session, "canvas head mode", async () => {
      await session.execute(`window.__korvi.invoke("atoms|toggleCollapse", { id: arguments[0] });`, [id["Left branch"]]);
      await waitForState(session, `!state.collections.canvasCards.ids.value.includes(${JSON.stringify(id["Deep leaf"])})`, "the collapse");
      await session.execute(`window.__korvi.invoke("atoms|setHead", { id: arguments[0] });`, [id["First root"]]);
      await waitForState(session, "state.collections.canvasCards.ids.value.length === 4", "head mode");
      const shown = await shownIds(session);
      assert.deepEqual(shown, [id["First root"], id["Left branch"], id["Deep leaf"], id["Right branch"]]);
      assert.equal((await session.findAll(".canvas-headbar")).length, 0, "a top-level head, active, has no breadcrumb");

      await session.execute(`window.__korvi.invoke("atoms|setActive", { id: arguments[0] });`, [id["Deep leaf"]]);
      await waitForState(session, "state.stores.canvas.headBar.value !== null", "the head bar");
      await canvasSettled(session);
      const bar = await session.execute(`const bar = document.querySelector(".canvas-headbar");
        return { text: bar.querySelector(".canvas-headbar-trail").textContent, exit: bar.querySelector("button").title };`);
      assert.deepEqual(bar, { text: "First root›Left branch", exit: "Exit head mode" });
      await keepScreenshot(session, "canvas-head-light");
      await session.click(await session.find(".canvas-headbar-exit"));
      await waitForState(session, "state.stores.view.headAtomId.value === null", "head mode left");
      await session.execute(`window.__korvi.invoke("atoms|toggleCollapse", { id: arguments[0] });`, [id["Left branch"]]);
      await waitForState(session, "state.collections.canvasCards.ids.value.length === 6", "all shown again");
      await canvasSettled(session);
    });
  });

  test("in link mode the links are drawn with markers; a marker near the top opens the popover below the click", async () => {
    await withScreenshot(session, "canvas link popover", async () => {
      await session.click(await session.find(".canvas-skia"));
      await waitForState(session, "state.stores.canvas.linkLines.value.length === 2", "the link lines");
      await canvasSettled(session);
      const markers = await session.findAll(".canvas-marker");
      assert.equal(markers.length, 2);
      assert.equal((await session.findAll(".canvas-marker.has-note")).length, 1);
      // Scroll so the noted link's marker stands 100 px below the window's top.
      const noted = await session.execute(`const r = document.querySelector(".canvas-marker.has-note").getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
      await session.execute("window.__korviCanvas.view().scrollTop += arguments[0];", [Math.round(noted.y - 100)]);
      await canvasSettled(session);
      const marker = await session.execute(`const r = document.querySelector(".canvas-marker.has-note").getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
      await session.clickAt(marker.x, marker.y);
      await waitForState(session, "state.stores.canvas.popover.value !== null", "the popover");
      await canvasSettled(session);
      const popover = await session.execute(`const p = document.querySelector(".canvas-popover"); const r = p.getBoundingClientRect();
        return { left: r.x, top: r.y, width: r.width, text: p.textContent };`);
      assert.equal(popover.top, marker.y + 16, "below the click");
      assert.equal(popover.left, Math.min(Math.max(marker.x - 120, 8), (await session.execute("return window.innerWidth;")) - 248));
      assert.equal(popover.width, 240);
      assert.match(popover.text, /Skia link.*Both about roots.*Edit note.*Delete link/);
      await keepScreenshot(session, "canvas-popover-light");

      // Edit the note and save it; then a click elsewhere closes the popover.
      await session.click(await session.find(".canvas-popover-button"));
      const area = await session.find(".canvas-popover-note-input");
      await session.type(area, " and links");
      await session.click(await session.find(".canvas-popover-button"));
      await waitForState(session, `state.stores.skia.sessionLinks.value.some((l) => l.note === "Both about roots and links")`, "the note saved");
      await session.clickAt(Math.round((await viewBox(session)).x + 30), Math.round((await viewBox(session)).y + 300));
      await waitForState(session, "state.stores.canvas.popover.value === null", "the popover closed");
      await session.click(await session.find(".canvas-skia"));
      await waitForState(session, "!state.stores.view.skiaActive.value", "link mode off");
    });
  });
});

// ---- a wide session of our own: a decomposition re-laid out, cards culled and mounted again ----

// Root "Tides" (to be decomposed) at (60, 60); a root at the same height but far to the right,
// so the field is wider than the view even in the overview; and a root below "Tides" with a
// child of its own, which the new column has to push down.
function wideSession() {
  const file = testSession();
  const root = (n, parent, x, y, title, extra = {}) => ({ ...atom(n, parent, x, y, { title }), ...extra });
  return {
    ...file,
    session: { ...file.session, parserMode: "manual" },
    atoms: [
      root(1, null, 60, 60, "Tides", { raw_content: "Spring tides, neap tides and the tables.", children_parsed: false }),
      root(2, null, 4000, 60, "Far beside"),
      root(3, null, 60, 330, "Below"),
      root(4, 3, 60, 460, "Below's child"),
    ],
    skiaLinks: [],
  };
}

// The parse model's decomposition: a long body (two preview lines and "···"), a short one,
// and none at all, so that the three cards are drawn at three heights.
const DECOMPOSITION = [
  {
    title: "Spring tides",
    body: "When the sun and the moon stand in a line, their pulls add up and the sea rises higher and falls lower than on any other day of the month.",
    noise: false,
  },
  { title: "Neap tides", body: "Weaker.", noise: false },
  { title: "Tide tables", body: "", noise: false },
];

// Scrolls the view so that the card's top-left corner stands at `inset` px inside the view's.
function scrollToCard(session, id, inset = 100) {
  return session.execute(
    `const [id, inset] = arguments; const c = window.__korviCanvas, view = c.view(), state = window.__korviState;
     const row = state.collections.canvasCards.row(id).value, f = state.stores.canvas.frame.value;
     view.scrollLeft = (row.x + f.originX) * c.zoom.value - inset; view.scrollTop = (row.y + f.originY) * c.zoom.value - inset;`,
    [id, inset],
  );
}

describe("the canvas on a wide stored session", { skip }, () => {
  let korvi;
  let claude;
  let session;
  let id;
  before(async () => {
    claude = await startFakeClaude(() => JSON.stringify(DECOMPOSITION));
    // The key in the settings record and no secret service behind the bus, so the keyring
    // of the machine running the tests is never read (as in the shell's tests).
    const home = makeHome();
    writePreferences(home, { korvi_settings: { anthropicKey: "sk-ant-test-key", parserMode: "manual" } });
    importSession(home, wideSession(), { first: true });
    const noSecretService = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home.root, "no-bus")}` };
    ({ korvi, session, id } = await startOnStoredSession(home, { ...claude.env(), ...noSecretService }));
  });
  after(async () => {
    await korvi?.stop();
    korvi?.home.remove();
    await claude?.stop();
  });

  test("a decomposition's children stack 15 apart by their drawn heights, 130 under the atom, later roots pushed down; one undo restores", async () => {
    await withScreenshot(session, "canvas relayout", async () => {
      const rows = async (titles) => Object.fromEntries(await Promise.all(titles.map(async (t) => [t, await cardRow(session, id[t])])));
      const before = await rows(["Tides", "Far beside", "Below", "Below's child"]);
      await scrollToCard(session, id["Tides"], 40);
      await canvasSettled(session);
      await session.click(await session.find(`.atom-card[data-atom-id="${id["Tides"]}"] .atom-card-expand`));
      await waitForState(
        session,
        `state.collections.canvasCards.ids.value.length === 7 && state.stores.expansions.deepParsingIds.value.length === 0 &&
         state.stores.expansions.lastDeepParseParentId.value === null`,
        "the decomposition and its re-layout",
      );
      await canvasSettled(session);
      id = await idsByTitle(session);
      const children = DECOMPOSITION.map((item) => item.title);
      const after = await rows([...children, "Tides", "Far beside", "Below", "Below's child"]);
      const z = await zoom(session);

      // The heights the page measured are those of the drawn slots, and differ.
      const heights = {};
      const boxes = {};
      for (const title of children) {
        boxes[title] = await slotBox(session, id[title]);
        heights[title] = await session.execute("return window.__korviCanvas.heights().get(arguments[0]);", [id[title]]);
        assert.ok(Math.abs(boxes[title].height / z - heights[title]) < 0.5, `${title}: ${boxes[title].height / z} drawn, ${heights[title]} measured`);
      }
      const [long, short, none] = children.map((t) => heights[t]);
      assert.ok(long > short && short > none, JSON.stringify(heights));

      // One column at the atom's x, the first 130 below its top, each next 15 below the one before.
      let y = before["Tides"].y + 130;
      for (const title of children) {
        assert.equal(after[title].x, before["Tides"].x, `${title} in the atom's column`);
        assert.ok(Math.abs(after[title].y - y) < 1e-6, `${title} at ${after[title].y}, not ${y}`);
        y += heights[title] + 15;
      }
      for (const [upper, lower] of [[children[0], children[1]], [children[1], children[2]]]) {
        const gap = (boxes[lower].y - (boxes[upper].y + boxes[upper].height)) / z;
        assert.ok(Math.abs(gap - 15) < 1, `the drawn gap under ${upper} is ${gap}`);
      }
      // The later root and its child move down just clear of the column; the root at the
      // atom's own height stays.
      const shift = y - before["Below"].y;
      assert.ok(shift > 0, String(shift));
      assert.ok(Math.abs(after["Below"].y - y) < 1e-6);
      assert.ok(Math.abs(after["Below's child"].y - (before["Below's child"].y + shift)) < 1e-6);
      assert.deepEqual([after["Tides"], after["Far beside"]].map((r) => [r.x, r.y]), [before["Tides"], before["Far beside"]].map((r) => [r.x, r.y]));
      await keepScreenshot(session, "canvas-relayout-dark");

      // One undo: the children where the store first put them, 50 apart, the roots as before.
      await session.press(Key.Control, "z");
      const placed = children.map((title, i) => ({ id: id[title], x: before["Tides"].x, y: before["Tides"].y + 130 + 50 * i }));
      await eventuallyRows(session, [], [...placed, ...Object.values(before)]);
    });
  });

  test("a card culled and mounted again is the same card: its open popup, and its editor with the text typed", async () => {
    await withScreenshot(session, "canvas card kept", async () => {
      const card = id["Tides"];
      const scrollX = async () => (await session.execute("return window.__korviCanvas.scroll();")).x;
      const scrollTo = async (x) => {
        await session.execute("window.__korviCanvas.view().scrollLeft = arguments[0];", [x]);
        await canvasSettled(session);
      };
      const popup = () =>
        session.execute(`const p = document.querySelector('.atom-card[data-atom-id="' + arguments[0] + '"] .card-popup');
          if (!p) return null;
          const r = p.getBoundingClientRect();
          return { x: r.x, y: r.y, swatches: p.querySelectorAll(".card-swatch").length,
                   title: p.querySelector(".card-edit-title")?.value ?? null, body: p.querySelector(".card-edit-body")?.value ?? null };`, [card]);
      const texts = async () => {
        const shown = await popup();
        return shown && { title: shown.title, body: shown.body };
      };
      const near = (a, b) => Math.abs(a.x - b.x) < 1 && Math.abs(a.y - b.y) < 1;
      const view = await viewBox(session);
      // At zoom 2, with the card under the pointer; then "away" puts its right edge 800 px
      // beyond the view's left edge, past the 768 px within which a mounted card stays.
      await scrollToCard(session, card);
      await canvasSettled(session);
      await wheel(session, centre(await slotBox(session, card)), -120, 20);
      assert.equal(await zoom(session), 2);
      const start = await scrollX();
      const away = async () => {
        const now = await slotBox(session, card);
        await scrollTo((await scrollX()) + Math.round(now.x + now.width - view.x + 800));
      };

      // The open popup with its palette, panned away and back.
      await session.click(await session.find(`.atom-card[data-atom-id="${card}"] .atom-card-title`));
      await waitForState(session, `state.stores.card.open.value?.id === ${JSON.stringify(card)}`, "the card open");
      await session.click(await session.find('.card-popup [aria-label="Colors"]'));
      await waitForState(session, "state.stores.card.open.value?.paletteOpen === true", "the palette");
      await canvasSettled(session);
      const opened = await popup();
      assert.equal(opened.swatches, 8);
      await away();
      await scrollTo(start);
      const back = await popup();
      assert.ok(back && near(back, opened) && back.swatches === 8, JSON.stringify({ opened, back }));
      await keepScreenshot(session, "canvas-card-kept-dark");

      // The editor with text typed and not saved: panned away and back while open; through
      // the overview, where no card is mounted, coming back out of view without pulling the
      // view to it; closed by the background, culled and opened again. Save then stores
      // what was typed.
      await session.click(await session.find('.card-popup [aria-label="Edit"]'));
      await waitForState(session, `state.stores.card.open.value?.mode === "editing"`, "the editor");
      await session.type(await session.find(".card-edit-title"), " (draft)");
      await session.type(await session.find(".card-edit-body"), "Words not saved yet");
      await waitForState(session, `state.stores.card.open.value?.editBody === "Words not saved yet"`, "the texts in the core");
      const typed = { title: "Tides (draft)", body: "Words not saved yet" };
      await away();
      await scrollTo(start);
      assert.deepEqual(await texts(), typed, "after a pan");

      // Turned at the view's right edge: over the editor's text area the wheel scrolls the text.
      const edge = { x: Math.round(view.x + view.width - 20), y: Math.round(view.y + view.height / 2) };
      await wheel(session, edge, 120, 21); // 2 → 0.32
      assert.equal((await session.findAll(".canvas-slot")).length, 0, "nothing mounted in the overview");
      await scrollTo(1e6); // the field's right end, far from the card
      let out = null;
      for (let steps = 0; !out && steps < 4; steps++) {
        await wheel(session, edge, -120);
        out = await slotBox(session, card);
      }
      assert.ok(out && out.x + out.width < view.x, `the editor is drawn again where the card stands, out of view: ${JSON.stringify(out)}`);
      await wheel(session, edge, -120, 25);
      assert.equal(await zoom(session), 2);
      await scrollToCard(session, card);
      await canvasSettled(session);
      assert.deepEqual(await texts(), typed, "after the overview");
      // Drawn again out of view, the editor took no focus; shown whole, it takes it.
      await eventually(
        () => session.execute(`return document.activeElement?.closest(".atom-card")?.dataset.atomId === arguments[0] &&
          document.activeElement.className === "card-edit-title";`, [card]),
        "the editor's title focused once shown",
      );

      const shown = await slotBox(session, card);
      await session.clickAt(Math.round(shown.x + shown.width + 40), Math.round(shown.y - 40)); // the background
      await waitForState(session, "state.stores.view.expandedAtomId.value === null", "closed by the background");
      const stay = await scrollX();
      await away();
      assert.equal(await slotBox(session, card), null, "a closed card is culled");
      await scrollTo(stay);
      await session.click(await session.find(`.atom-card[data-atom-id="${card}"] .atom-card-title`));
      await waitForState(session, `state.stores.card.open.value?.mode === "editing"`, "the editor again");
      await canvasSettled(session);
      assert.deepEqual(await texts(), typed, "after culling");
      await keepScreenshot(session, "canvas-editor-kept-dark");
      await session.click(await session.find(".card-popup .card-save"));
      await waitForState(
        session,
        `state.collections.atoms.row(${JSON.stringify(card)}).value.title === ${JSON.stringify(typed.title)} &&
         state.collections.atoms.row(${JSON.stringify(card)}).value.body === ${JSON.stringify(typed.body)}`,
        "the typed texts saved",
      );
    });
  });
});
