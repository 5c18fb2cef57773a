// The history panel in the real window: the list and its rows, opening another session,
// renaming, pinning, the info popup, export in each format and import through the scripted
// file dialog (every dialog answers one path in the test's home), the import's file checks,
// and a delete that asks first and that undo cannot take back. The database is read with sqlite3
// and `korvi sessions` to see that it agrees with the list.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  extractToken,
  hasDisplay,
  invoke,
  keepScreenshot,
  makeHome,
  postPage,
  readState,
  startKorvi,
  waitForState,
  withScreenshot,
} from "./harness.mjs";
import { Enter, clickOn, query, settled, storedSessions, texts, typeKeys } from "./panels_harness.mjs";
import { Key } from "./webdriver.mjs";

const TIDES = `<html><body><h1>Tides</h1><p>How the sea moves.</p>
  <h2>Spring tides</h2><p>At new and full moon.</p><h2>Neap tides</h2><p>At the quarters.</p></body></html>`;

const row = (id) => `.history-item[data-session-id="${id}"]`;
const rowIds = (session) => readState(session, "state.stores.historyPanel.rows.value.map((r) => r.id)");
const cardTitles = (session) =>
  session.execute(`return [...document.querySelectorAll(".atom-card-title")].map((e) => e.title);`);

// The title editor of `id` is shown and has the focus.
async function editing(session, id) {
  await waitForState(session, `state.stores.historyPanel.editingId.value === "${id}"`, "the editor");
  await eventually(() => session.execute("return document.activeElement.classList.contains('history-editor');"), "the editor's focus");
}

async function openPanel(session) {
  if (!(await readState(session, "state.stores.app.historyOpen.value"))) await clickOn(session, '[aria-label="Toggle history"]');
  await settled(session, "state.stores.app.historyOpen.value", "the panel to open");
}

// Two real clicks in a row at the element's centre: a double click.
function doubleClick(session, element) {
  const origin = { "element-6066-11e4-a52e-4f735466cecf": element };
  const click = [
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ];
  const actions = [{ type: "pointerMove", x: 0, y: 0, duration: 0, origin }, ...click, ...click];
  return session.command("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
  });
}

describe("the history panel", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  let home;
  let answer; // the path every file dialog answers
  let tides; // the session made from a page
  before(async () => {
    home = makeHome();
    answer = join(home.root, "tides.korvi.json");
    korvi = await startKorvi({ home, env: { KORVI_TEST_DIALOG_ANSWER: answer } });
    const { session } = korvi;
    await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
    // A second session, with atoms, from a page: "+" and a syntactic import.
    await clickOn(session, '[aria-label="New session"]');
    const token = await eventually(() => extractToken(home), "the extract token");
    await waitForState(session, "state.stores.settingsModal.extension.value.state === 'listening'", "the endpoint");
    const endpoint = await readState(session, "state.stores.settingsModal.extension.value.port");
    const fields = { source_title: "Tides of the North Sea", source_url: "https://example.org/tides" };
    assert.equal(await eventually(() => postPage(endpoint, token, TIDES, fields), "the endpoint"), 200);
    await waitForState(session, "state.stores.app.extractPopupOpen.value", "the extract popup");
    await clickOn(session, ".extract-mode");
    await waitForState(session, "state.collections.atoms.ids.value.length === 4", "the page's atoms");
    tides = await readState(session, "state.stores.sessions.activeSessionId.value");
    await eventually(() => storedSessions(home).length === 2, "the page's session stored");
  });
  after(async () => {
    await korvi?.stop();
    home?.remove();
  });

  test("lists the sessions, pinned first, and opens another one with its cards", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history list", async () => {
      await openPanel(session);
      assert.deepEqual(await rowIds(session), ["demo", tides]);
      assert.deepEqual(await texts(session, ".history-title"), ["Korvi — how it works", "Tides of the North Sea"]);
      // The subtitle line is the root atom's title.
      assert.deepEqual(await texts(session, `${row(tides)}.active .history-subtitle`), ["Tides of the North Sea"]);
      assert.match((await texts(session, `${row(tides)} .history-date`))[0], /^\d\d [A-Z][a-z]{2,3}, \d\d:\d\d$/);
      const buttons = await session.execute(`
        return [...document.querySelectorAll(arguments[0] + " .history-button")].map(
          (b) => [b.textContent, b.getAttribute("aria-label"), b.title]);`, [row(tides)]);
      assert.deepEqual(buttons, [
        ["↓", "Export session", "Export"],
        ["ⓘ", "Session info", "Info"],
        ["✎", "Rename session", "Rename"],
        ["☆", "Pin", "Pin"],
        ["×", "Delete session", "Delete"],
      ]);
      assert.equal((await texts(session, `${row("demo")} .history-pin`))[0], "★");
      const look = await session.execute(`
        const panel = document.querySelector(".history-panel").getBoundingClientRect();
        const bar = getComputedStyle(document.querySelector(arguments[0]), "::before");
        return [panel.left, panel.top, panel.width, panel.height === innerHeight, bar.backgroundColor];`, [row(tides)]);
      assert.deepEqual(look, [0, 0, 280, true, "rgb(91, 106, 240)"]);
      await keepScreenshot(session, "history-panel-dark");

      // A click on the row (not its buttons) opens the session and closes the panel.
      await clickOn(session, `${row("demo")} .history-date`);
      await settled(session, "!state.stores.app.historyOpen.value", "the panel to close");
      assert.equal(await readState(session, "state.stores.sessions.activeSessionId.value"), "demo");
      assert.equal((await eventually(async () => (await cardTitles(session)).length === 7 && cardTitles(session), "the demo's cards"))[0], "Korvi");

      await openPanel(session);
      await clickOn(session, `${row(tides)} .history-title`);
      await waitForState(session, `state.stores.sessions.activeSessionId.value === "${tides}"`, "the page's session");
      await eventually(async () => (await cardTitles(session)).join("|") === "Tides of the North Sea|Tides|Spring tides|Neap tides", "its cards");
      await settled(session, "!state.stores.app.historyOpen.value", "the panel to close");

      // A click beside the open panel closes it and opens nothing.
      await openPanel(session);
      await session.clickAt(900, 400);
      await settled(session, "!state.stores.app.historyOpen.value", "the panel to close");
      assert.equal(await readState(session, "state.stores.sessions.activeSessionId.value"), tides);
    });
  });

  test("renames in place, keeps the title for blank text, pins and shows the info", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history rename pin info", async () => {
      await openPanel(session);
      await clickOn(session, `${row(tides)} [aria-label="Rename session"]`);
      await editing(session, tides);
      const editor = await session.execute(`
        const e = document.activeElement;
        return [e.className, e.value, e.selectionStart, e.selectionEnd];`);
      assert.deepEqual(editor, ["history-editor", "Tides of the North Sea", 0, 22]);
      await typeKeys(session, `  Ebb and flow ${Enter}`);
      await waitForState(session, "state.stores.historyPanel.editingId.value === null", "the editor to close");
      assert.equal((await texts(session, `${row(tides)} .history-title`))[0], "Ebb and flow");
      await eventually(() => storedSessions(home).some((s) => s.id === tides && s.title === "Ebb and flow"), "the stored title");
      assert.equal(await readState(session, "state.stores.app.historyOpen.value"), true);

      // A double click on the title edits it too; white space alone changes nothing.
      await doubleClick(session, await session.find(`${row(tides)} .history-title`));
      await editing(session, tides);
      await typeKeys(session, `   ${Enter}`);
      await waitForState(session, "state.stores.historyPanel.editingId.value === null", "the editor to close");
      assert.equal((await texts(session, `${row(tides)} .history-title`))[0], "Ebb and flow");
      assert.equal(await readState(session, "state.stores.app.historyOpen.value"), true, "the double click opened nothing");
      // Escape cancels.
      await clickOn(session, `${row(tides)} [aria-label="Rename session"]`);
      await editing(session, tides);
      await typeKeys(session, "Gone");
      await session.press(Key.Escape);
      await waitForState(session, "state.stores.historyPanel.editingId.value === null", "the editor to close");
      assert.equal((await texts(session, `${row(tides)} .history-title`))[0], "Ebb and flow");

      // A pin is saved at once: the stored list agrees.
      await clickOn(session, `${row(tides)} [aria-label="Pin"]`);
      await waitForState(session, `state.stores.historyPanel.rows.value.find((r) => r.id === "${tides}").pinned`, "the pin");
      assert.equal((await texts(session, `${row(tides)} .history-pin`))[0], "★");
      await eventually(() => storedSessions(home).find((s) => s.id === tides)?.pinned === true, "the stored pin");
      const pinColour = await session.execute(`return getComputedStyle(document.querySelector(arguments[0])).color;`, [`${row(tides)} .history-pin`]);
      assert.equal(pinColour, "rgb(91, 106, 240)");

      await clickOn(session, `${row(tides)} [aria-label="Session info"]`);
      await settled(session, "state.stores.historyPanel.info.value !== null", "the info popup");
      const info = await session.execute(`
        const popup = document.querySelector(".history-info");
        return [popup.getBoundingClientRect().width, popup.querySelector(".history-info-title").textContent,
                [...popup.querySelectorAll("dt")].map((e) => e.textContent),
                [...popup.querySelectorAll("dd")].map((e) => e.textContent),
                getComputedStyle(popup.querySelector(".badge-extension")).color];`);
      assert.equal(info[0], 220);
      assert.equal(info[1], "Ebb and flow");
      assert.deepEqual(info[2], ["Origin", "URL", "Parser", "Created"]);
      assert.deepEqual(info[3].slice(0, 3), ["extension", "https://example.org/tides", "syntactic"]);
      assert.match(info[3][3], /^\d\d [A-Z][a-z]{2,3}, \d\d:\d\d$/);
      assert.equal(info[4], "rgb(192, 128, 48)");
      await keepScreenshot(session, "history-info-dark");
      // A click inside the popup keeps it; one on the veil closes it.
      await clickOn(session, ".history-info-title");
      assert.notEqual(await readState(session, "state.stores.historyPanel.info.value"), null);
      await session.clickAt(140, 60);
      await waitForState(session, "state.stores.historyPanel.info.value === null", "the popup to close");
    });
  });

  test("exports the stored session to a file and imports it back under new ids", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history export import", async () => {
      await openPanel(session);
      rmSync(answer, { force: true });
      await clickOn(session, `${row(tides)} [aria-label="Export session"]`);
      await clickOn(session, `${row(tides)} .history-export-format[data-format="korvi"]`);
      const file = await eventually(() => existsSync(answer) && JSON.parse(readFileSync(answer, "utf8")), "the exported file");
      assert.equal(file.version, 1);
      assert.equal(file.session.id, tides);
      assert.equal(file.session.title, "Ebb and flow");
      assert.deepEqual(file.atoms.map((a) => a.title), ["Tides of the North Sea", "Tides", "Spring tides", "Neap tides"]);

      const before = await rowIds(session);
      await clickOn(session, '[aria-label="Import session"]');
      await waitForState(session, `state.stores.historyPanel.rows.value.length === ${before.length + 1}`, "the imported row");
      await settled(session, "!state.stores.app.historyOpen.value", "the panel to close");
      const imported = await readState(session, "state.stores.sessions.activeSessionId.value");
      assert.ok(!before.includes(imported));
      const importedRow = await readState(session, `state.stores.historyPanel.rows.value.find((r) => r.id === "${imported}")`);
      assert.equal(importedRow.title, "Ebb and flow");
      assert.equal(importedRow.pinned, false);
      await eventually(async () => (await cardTitles(session)).length === 4, "the imported cards");
      assert.deepEqual(await cardTitles(session), file.atoms.map((a) => a.title));
      const ids = await readState(session, "state.collections.atoms.ids.value");
      assert.ok(ids.every((id) => !file.atoms.some((a) => a.id === id)), "the atoms have new ids");
      const stored = query(home, `SELECT id FROM atoms WHERE session_id = '${imported}' ORDER BY timestamp`);
      assert.deepEqual(stored.map((r) => r.id).sort(), [...ids].sort());
      assert.ok(storedSessions(home).some((s) => s.id === imported));
    });
  });

  test("the export asks for the format and writes the chosen one", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history export formats", async () => {
      await openPanel(session);
      await clickOn(session, `${row(tides)} [aria-label="Export session"]`);
      await settled(session, `state.stores.historyPanel.exportChoiceId.value === "${tides}"`, "the format choice");
      const choice = await session.execute(`
        const group = document.querySelector(arguments[0] + " .history-export");
        const box = group.getBoundingClientRect();
        const item = group.closest(".history-item").getBoundingClientRect();
        return [group.getAttribute("aria-label"),
          [...group.querySelectorAll(".history-export-format")].map((b) => [...b.children].map((c) => c.textContent).join(" ")),
          box.left >= item.left && box.right <= item.right];`, [row(tides)]);
      assert.deepEqual(choice, [
        "Export format",
        ["Session file .korvi.json", "JSON Canvas .canvas", "Markdown outline .md"],
        true,
      ]);
      await keepScreenshot(session, "history-export-dark");
      // Cancel, and a second click on the button, take the offer back.
      await clickOn(session, `${row(tides)} .history-export-cancel`);
      await settled(session, "state.stores.historyPanel.exportChoiceId.value === null", "the choice to go");
      await clickOn(session, `${row(tides)} [aria-label="Export session"]`);
      await clickOn(session, `${row(tides)} [aria-label="Export session"]`);
      await settled(session, "state.stores.historyPanel.exportChoiceId.value === null", "the choice to go");

      // The scripted dialog answers a .korvi.json name: the chosen format is written anyway.
      const formats = [
        ["canvas", (text) => JSON.parse(text).nodes.filter((n) => n.type === "text").length === 4],
        ["markdown", (text) => text.startsWith("# Tides of the North Sea\n")],
      ];
      for (const [format, looksRight] of formats) {
        rmSync(answer, { force: true });
        await clickOn(session, `${row(tides)} [aria-label="Export session"]`);
        await clickOn(session, `${row(tides)} .history-export-format[data-format="${format}"]`);
        const text = await eventually(() => existsSync(answer) && readFileSync(answer, "utf8"), `the ${format} file`);
        assert.ok(looksRight(text), text);
        await waitForState(session, "state.stores.historyPanel.exportChoiceId.value === null", "the choice to close");
      }
      rmSync(answer, { force: true });
    });
  });

  test("a file that fails a check shows its message and changes nothing", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history import checks", async () => {
      const cases = [
        ["{ not json", "Invalid Korvi file: not valid JSON"],
        [JSON.stringify({ version: 2, session: { id: "s", title: "T" }, atoms: [] }), "Invalid Korvi export file"],
        [JSON.stringify({ version: 1, session: { id: 7, title: "T" }, atoms: [] }), "Invalid Korvi file: malformed session"],
        [
          JSON.stringify({ version: 1, session: { id: "s", title: "T" }, atoms: [{ id: 1, title: "a", body: "", session_id: "s" }] }),
          "Invalid Korvi file: malformed atom data",
        ],
        [JSON.stringify({ version: 1, session: { id: "s", title: "T" }, atoms: [], skiaLinks: null }), "Invalid Korvi file: malformed links"],
      ];
      await openPanel(session);
      const before = await rowIds(session);
      const storedBefore = storedSessions(home).length;
      for (const [text, message] of cases) {
        writeFileSync(answer, text);
        await clickOn(session, '[aria-label="Import session"]');
        const shown = await eventually(async () => {
          const lines = await texts(session, ".history-notice.error p");
          return lines.length === 1 && lines[0];
        }, `the notice for ${message}`);
        assert.equal(shown, message);
        await waitForState(session, "!state.stores.historyPanel.importing.value", "the import to end");
        assert.deepEqual(await texts(session, ".history-import"), ["↑"]);
        assert.deepEqual(await rowIds(session), before);
        assert.equal(await readState(session, "state.stores.app.historyOpen.value"), true);
        if (message.endsWith("malformed atom data")) await keepScreenshot(session, "history-import-error-dark");
      }
      assert.equal(storedSessions(home).length, storedBefore);
      await clickOn(session, '.history-notice [aria-label="Dismiss"]');
      await waitForState(session, "state.stores.historyPanel.notice.value === null", "the notice to go");
    });
  });

  test("deletes a session only once confirmed, for good: undo brings nothing back", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history delete", async () => {
      await openPanel(session);
      const victim = await readState(session, "state.stores.sessions.activeSessionId.value");
      assert.notEqual(victim, tides);
      assert.ok(query(home, `SELECT id FROM atoms WHERE session_id = '${victim}'`).length > 0);
      await clickOn(session, `${row(victim)} [aria-label="Delete session"]`);
      await waitForState(session, `state.stores.historyPanel.confirmDeleteId.value === "${victim}"`, "the confirmation");
      assert.equal((await texts(session, ".history-confirm-text"))[0], "Delete this session for good? Undo cannot bring it back.");
      await keepScreenshot(session, "history-delete-dark");
      await clickOn(session, ".history-confirm-cancel");
      await waitForState(session, "state.stores.historyPanel.confirmDeleteId.value === null", "the confirmation to go");
      assert.ok(storedSessions(home).some((s) => s.id === victim));

      await clickOn(session, `${row(victim)} [aria-label="Delete session"]`);
      await clickOn(session, ".history-confirm-delete");
      await waitForState(session, `!state.stores.historyPanel.rows.value.some((r) => r.id === "${victim}")`, "the row to go");
      assert.equal(await readState(session, "state.stores.app.historyOpen.value"), true, "the panel stays open");
      // The first remaining session in list order is active, with its cards.
      const first = (await rowIds(session))[0];
      assert.equal(await readState(session, "state.stores.sessions.activeSessionId.value"), first);
      await eventually(() => !storedSessions(home).some((s) => s.id === victim), "the stored session to go");
      await eventually(() => query(home, `SELECT id FROM atoms WHERE session_id = '${victim}'`).length === 0, "its atoms to go");

      // Undo, as far back as it goes, brings neither the rows nor the cards back.
      await session.clickAt(900, 400);
      await settled(session, "!state.stores.app.historyOpen.value", "the panel to close");
      for (let i = 0; i < 6; i++) await session.press(Key.Control, "z");
      await invoke(session, "state|sync", {});
      assert.ok(!(await rowIds(session)).includes(victim));
      assert.deepEqual(query(home, `SELECT id FROM atoms WHERE session_id = '${victim}'`), []);
      assert.deepEqual(query(home, `SELECT id FROM sessions WHERE id = '${victim}'`), []);
      assert.deepEqual(storedSessions(home).map((s) => s.id).sort(), (await rowIds(session)).sort());
    });
  });

  test("reads the same in the light theme", async () => {
    const { session } = korvi;
    await withScreenshot(session, "history light", async () => {
      await invoke(session, "settingsModal|toggleTheme", {});
      await waitForState(session, "document.documentElement.dataset.theme === 'light'", "the light theme");
      await openPanel(session);
      await keepScreenshot(session, "history-panel-light");
      await clickOn(session, `${row(tides)} [aria-label="Session info"]`);
      await settled(session, "state.stores.historyPanel.info.value !== null", "the info popup");
      await keepScreenshot(session, "history-info-light");
      await session.clickAt(140, 60);
      await clickOn(session, `${row(tides)} [aria-label="Delete session"]`);
      await settled(session, "state.stores.historyPanel.confirmDeleteId.value !== null", "the confirmation");
      await keepScreenshot(session, "history-delete-light");
      await clickOn(session, ".history-confirm-cancel");
      await clickOn(session, `${row(tides)} [aria-label="Export session"]`);
      await settled(session, "state.stores.historyPanel.exportChoiceId.value !== null", "the format choice");
      await keepScreenshot(session, "history-export-light");
      await clickOn(session, `${row(tides)} .history-export-cancel`);
      await invoke(session, "settingsModal|toggleTheme", {});
    });
  });
});
