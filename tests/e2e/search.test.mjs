// The search box in the real window: Ctrl+F and the header's magnifier, results as the user
// types, the arrows and Enter opening a hit of a session that is not the one on show (its
// card opened and flashing, checked against the database), Escape taken by the box before
// any other handler, and a query full of the engine's operators answering without an error.
// Screenshots in both themes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  hasDisplay,
  keepScreenshot,
  korviBinary,
  makeHome,
  readState,
  startKorvi,
  waitForState,
  withScreenshot,
  writePreferences,
} from "./harness.mjs";
import { Key } from "./webdriver.mjs";

const Enter = "\uE007";
const ArrowUp = "\uE013";
const ArrowDown = "\uE015";

// A session of four atoms, stored with the command line before the window starts.
const TIDES = {
  version: 1,
  session: { id: "tides", title: "Tides of the North Sea", created_at: 1, updated_at: 1725545279999, pinned: false,
             token_count: 0, origin: "internal", query: null, url: null, subtitle: "Tides" },
  atoms: [
    ["root", "Tides", "How the sea rises and falls along the coast.", null, 0],
    ["spring", "Spring tides", "At new and full moon the range between high and low water is greatest.", "root", 1],
    ["neap", "Neap tides", "At the quarters of the moon the range is smallest.", "root", 1],
    ["tables", "Tide tables", "Harbours publish the times of high water for every day of the year.", "root", 1],
  ].map(([id, title, body, parent, depth], i) => ({
    id, title, body, parent_id: parent, session_id: "tides", timestamp: 10 + i, noise: false, depth,
    raw_content: "", children_parsed: true, x: 60 + (i > 0 ? (i - 1) * 310 : 0), y: 60 + depth * 130,
  })),
  skiaLinks: [],
};

const korviCli = (home, args) => {
  const run = spawnSync(korviBinary, args, { env: { ...process.env, ...home.env }, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
};

const boxOpen = (session) => readState(session, "state.stores.searchBox.open.value");
// The field has the focus (once the page has drawn the box).
const fieldFocused = (session) =>
  eventually(
    () => session.execute("return document.activeElement === document.querySelector('.search-field input');"),
    "the field to take the focus",
  );
const markedWords = (session) =>
  session.execute("return [...document.querySelectorAll('.search-hit mark')].map((m) => m.textContent);");

async function typeQuery(session, text) {
  await fieldFocused(session);
  await session.type(await session.find(".search-field input"), text);
  await waitForState(session, `state.stores.searchBox.text.value === ${JSON.stringify(text)}`, "the text in the core");
  await waitForState(session, "!state.stores.searchBox.searching.value", "the search to answer");
}

describe("the search box", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let home;
  let korvi;
  let tidesId;
  before(async () => {
    home = makeHome();
    const file = join(home.root, "tides.korvi.json");
    writeFileSync(file, JSON.stringify(TIDES));
    tidesId = korviCli(home, ["import", file]).split("\n")[0].trim();
    korvi = await startKorvi({ home });
    await waitForState(korvi.session, "state.stores.app.started.value", "the start-up sequence");
  });
  after(async () => {
    await korvi?.stop();
    home?.remove();
  });

  test("Ctrl+F, typing and Enter open the right card in the right session", async () => {
    const { session } = korvi;
    await withScreenshot(session, "search open", async () => {
      assert.equal(await readState(session, "state.stores.sessions.activeSessionId.value"), "demo");
      await session.press(Key.Control, "f");
      await waitForState(session, "state.stores.searchBox.open.value", "the box to open");
      await fieldFocused(session);

      await typeQuery(session, "moon range");
      const groups = await readState(session, "state.stores.searchBox.groups.value");
      assert.equal(groups.length, 1);
      assert.equal(groups[0].sessionId, tidesId);
      assert.equal(groups[0].title, "Tides of the North Sea");
      const titles = groups[0].hits.map((h) => h.title.map((r) => r.text).join(""));
      assert.deepEqual([...titles].sort(), ["Neap tides", "Spring tides"]);
      const neapIndex = titles.indexOf("Neap tides");
      // The session's title and date head the group; the matched words are marked.
      // (WebKit's driver reads no text from a line cut with an ellipsis: read the DOM's.)
      const heading = await session.execute(
        "return [...document.querySelectorAll('.search-session > span')].map((e) => e.textContent);",
      );
      assert.equal(heading[0], "Tides of the North Sea");
      assert.match(heading[1], /^\d\d \w+, \d\d:\d\d$/);
      const marked = await markedWords(session);
      assert.ok(marked.includes("moon") && marked.includes("range"), marked.join(","));
      await keepScreenshot(session, "search-results-dark");

      // Down and back up to the first hit, then to "Neap tides".
      await session.press(ArrowDown);
      await session.press(ArrowUp);
      await waitForState(session, "state.stores.searchBox.selected.value === 0", "the first hit selected");
      if (neapIndex === 1) await session.press(ArrowDown);
      await waitForState(session, `state.stores.searchBox.selected.value === ${neapIndex}`, "Neap tides selected");
      assert.equal(
        await session.execute("return document.querySelector('.search-hit.selected .search-hit-title').textContent;"),
        "Neap tides",
      );
      await session.press(Enter);

      await waitForState(session, `state.stores.sessions.activeSessionId.value === ${JSON.stringify(tidesId)}`, "the session");
      assert.equal(await boxOpen(session), false);
      // The card's id as the database holds it.
      const stored = JSON.parse(korviCli(home, ["export", tidesId]));
      const neap = stored.atoms.find((a) => a.title === "Neap tides");
      await waitForState(session, `state.stores.view.expandedAtomId.value === ${JSON.stringify(neap.id)}`, "the card open");
      assert.equal(await readState(session, "state.stores.view.activeAtomId.value"), neap.id);
      assert.equal(await readState(session, "state.stores.view.lightningTarget.value?.atomId"), neap.id, "its chain flashes");
      assert.ok(await readState(session, `state.collections.atoms.row(${JSON.stringify(neap.id)}) !== undefined`));
    });
  });

  test("the magnifier opens the box; Escape closes it before any other handler sees it", async () => {
    const { session } = korvi;
    await withScreenshot(session, "search escape", async () => {
      const button = await session.find('[aria-label="Search"]');
      assert.equal(await session.attribute(button, "title"), "Search (Ctrl+F)");
      await session.click(button);
      await waitForState(session, "state.stores.searchBox.open.value", "the box to open");
      // Opened after a hit, it holds the last text again, selected, and searches it anew.
      await fieldFocused(session);
      assert.equal(await session.execute("return document.querySelector('.search-field input').value;"), "moon range");
      assert.equal(await session.execute("const f = document.querySelector('.search-field input'); return f.selectionEnd - f.selectionStart;"), 10, "selected");
      await waitForState(session, "state.stores.searchBox.groups.value.length === 1", "the results again");

      await session.execute(`window.__escapes = 0;
        window.addEventListener("keydown", (event) => { if (event.key === "Escape") window.__escapes++; });`);
      await session.press(Key.Escape);
      await waitForState(session, "!state.stores.searchBox.open.value", "the box to close");
      assert.equal((await session.findAll(".search-box")).length, 0);
      assert.equal(await session.execute("return window.__escapes;"), 0, "no other handler took Escape");
      assert.equal(await readState(session, "state.stores.search.query.value"), "", "the text is forgotten");
      await session.press(Key.Escape);
      assert.equal(await session.execute("return window.__escapes;"), 1, "a closed box takes no key");
    });
  });

  test("quotes, operators and symbols never fail; an empty result says so", async () => {
    const { session } = korvi;
    await withScreenshot(session, "search hostile", async () => {
      await session.press(Key.Control, "f");
      await waitForState(session, "state.stores.searchBox.open.value", "the box to open");
      const hostile = `"tides" AND (moon* -range: ')`;
      await typeQuery(session, hostile);
      assert.ok((await readState(session, "state.stores.searchBox.groups.value.length")) > 0, "its words still find");
      assert.doesNotMatch(korvi.stderr(), /searchAtoms/);

      // Ctrl+F in the open box selects the field's text: typing replaces it.
      await session.press(Key.Control, "f");
      await waitForState(session, "state.stores.searchBox.focusRequest.value > 0", "the focus request");
      await session.execute("return new Promise((done) => requestAnimationFrame(done));");
      await session.press("z", "q", "x", "\"", "(", "*");
      await waitForState(session, `state.stores.searchBox.text.value === 'zqx"(*'`, "the replaced text");
      await waitForState(session, "state.stores.searchBox.nothingFound.value", "nothing found");
      assert.equal(await session.text(await session.find(".search-empty")), "No atom matches");
      await keepScreenshot(session, "search-empty-dark");
      assert.doesNotMatch(korvi.stderr(), /searchAtoms/);
    });
  });

  test("in the light theme", async () => {
    await korvi.stop();
    writePreferences(home, { "korvi-theme": "light" });
    korvi = await startKorvi({ home });
    const { session } = korvi;
    await withScreenshot(session, "search light", async () => {
      await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
      assert.equal(await session.execute("return document.documentElement.dataset.theme;"), "light");
      await session.press(Key.Control, "f");
      await waitForState(session, "state.stores.searchBox.open.value", "the box to open");
      await typeQuery(session, "tide");
      await session.press(ArrowDown);
      await waitForState(session, "state.stores.searchBox.selected.value === 1", "the second hit selected");
      await keepScreenshot(session, "search-results-light");
    });
  });
});
