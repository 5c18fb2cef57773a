// The shell in the real window: the start-up sequence, the published state reaching the
// page, the header, the keys, and pages from the extension becoming sessions through the
// extract popup, in both modes (semantic against a fake model provider on 127.0.0.1).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  extractToken,
  freePort,
  hasDisplay,
  keepScreenshot,
  makeHome,
  postPage,
  readState,
  startFakeClaude,
  startKorvi,
  waitForState,
  withScreenshot,
  writePreferences,
} from "./harness.mjs";
import { Key } from "./webdriver.mjs";

const TIDES = `<html><head><title>Tides</title></head><body><h1>Tides</h1><p>How the sea moves.</p>
  <h2>Spring tides</h2><p>At new and full moon.</p><h2>Neap tides</h2><p>At the quarters.</p></body></html>`;

// The titles of the atoms the canvas shows, in its order.
const listedTitles = (session) =>
  readState(session, "state.collections.canvasCards.ids.value.map((id) => state.collections.atoms.row(id).value.title)");
const activeSession = (session) =>
  readState(
    session,
    `state.stores.sessions.sortedSessions.value.find((s) => s.id === state.stores.sessions.activeSessionId.value)`,
  );

describe("the shell", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  let claude;
  let port;
  before(async () => {
    // The parse model answers every semantic import with two sections.
    claude = await startFakeClaude(() =>
      JSON.stringify([
        { title: "Moon and tides", raw_content: "The moon pulls the sea." },
        { title: "Tide tables", raw_content: "Harbours publish them." },
      ]),
    );
    // The key is in the settings record, as an older version kept it, and the program has
    // no secret service (a bus address with nothing behind it), so it uses the record's key
    // and neither reads nor writes the keyring of the machine running the tests.
    const home = makeHome();
    writePreferences(home, { korvi_settings: { anthropicKey: "sk-ant-test-key" } });
    port = String(await freePort());
    const noSecretService = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home.root, "no-bus")}` };
    korvi = await startKorvi({ home, env: { KORVI_EXTRACT_PORT: port, ...claude.env(), ...noSecretService } });
  });
  after(async () => {
    await korvi?.stop();
    korvi?.home.remove();
    await claude?.stop();
  });

  test("after a fresh start the demo session is the active one and its atoms are shown", async () => {
    const { session } = korvi;
    await withScreenshot(session, "shell start", async () => {
      await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
      assert.equal(await readState(session, "state.stores.sessions.activeSessionId.value"), "demo");
      assert.equal((await activeSession(session)).title, "Korvi — how it works");
      const titles = await eventually(async () => {
        const shown = await listedTitles(session);
        return shown.length > 0 && shown;
      }, "the demo's atoms");
      assert.equal(titles.length, 7);
      assert.equal(titles[0], "Korvi");
      assert.equal(await session.execute("return document.documentElement.dataset.theme;"), "dark");
      assert.equal(await readState(session, "state.stores.history.canUndo.value"), false);
      await keepScreenshot(session, "shell-dark");
    });
  });

  test("F1 twice opens and closes the help; Ctrl+Z is the shell's outside text fields only", async () => {
    const { session } = korvi;
    await withScreenshot(session, "shell keys", async () => {
      await session.press(Key.F1);
      await waitForState(session, "state.stores.app.helpVisible.value === true", "help shown");
      await session.press(Key.F1);
      await waitForState(session, "state.stores.app.helpVisible.value === false", "help hidden");

      // The last key-down as every handler left it.
      await session.execute(`
        window.addEventListener("keydown", (event) => (window.__lastKey = event), true);
        const field = document.createElement("input");
        field.id = "undo-probe";
        document.body.appendChild(field);`);
      const suppressed = () => session.execute("return [window.__lastKey.key, window.__lastKey.defaultPrevented];");
      const field = await session.find("#undo-probe");
      await session.type(field, "tide");
      await session.press(Key.Control, "z");  // the field's own undo
      assert.equal(await session.execute("return document.getElementById('undo-probe').value;"), "");
      await session.execute("document.getElementById('undo-probe').remove();");
      await session.press(Key.Control, "z");
      assert.deepEqual(await suppressed(), ["z", true]);
      await session.press(Key.Escape);
      assert.deepEqual(await suppressed(), ["Escape", false]);
    });
  });

  test("a page fills the empty session after +, and makes a new session when it has atoms", async () => {
    const { session, home } = korvi;
    await withScreenshot(session, "shell extract", async () => {
      const token = await eventually(() => extractToken(home), "the extract token");
      const newButton = await session.find('[aria-label="New session"]');
      await session.click(newButton);
      await waitForState(session, "state.collections.atoms.ids.value.length === 0", "the empty session");
      const count = await readState(session, "state.stores.sessions.sortedSessions.value.length");
      assert.equal((await activeSession(session)).title, "New session");

      const fields = { source_title: "Tides of the North Sea", source_url: "https://example.org/tides" };
      assert.equal(await eventually(() => postPage(port, token, TIDES, fields), "the endpoint"), 200);
      const heading = await eventually(async () => {
        const found = await session.findAll(".extract-heading");
        return found.length === 1 && found[0];
      }, "the extract popup");
      assert.equal(await session.text(heading), "HOW TO IMPORT THIS PAGE?");
      // (WebKit's driver reads no text from a line cut with an ellipsis: read the DOM's.)
      assert.equal(await session.execute("return document.querySelector('.extract-title').textContent;"), "Tides of the North Sea");
      await keepScreenshot(session, "extract-popup-dark");

      // Neither Escape nor a click beside the panel closes it.
      await session.press(Key.Escape);
      await session.clickAt(20, 400);
      assert.equal(await readState(session, "state.stores.app.extractPopupOpen.value"), true);
      assert.equal((await session.findAll(".extract-panel")).length, 1);

      await session.click(await session.find(".extract-mode"));  // "Syntactic"
      await waitForState(session, "!state.stores.app.extractPopupOpen.value", "the popup to close");
      await waitForState(session, "state.collections.atoms.ids.value.length > 0", "the page's atoms");
      assert.equal(await readState(session, "state.stores.sessions.sortedSessions.value.length"), count);
      const filled = await activeSession(session);
      assert.equal(filled.title, "Tides of the North Sea");
      assert.equal(filled.origin, "extension");
      assert.equal(filled.url, "https://example.org/tides");
      assert.equal(await session.text(await session.find(".header-mode")), "mode: syntactic");
      assert.equal((await listedTitles(session))[0], "Tides of the North Sea");

      // The session now has atoms: the next page makes a new session, here semantically.
      assert.equal(await postPage(port, token, TIDES, { source_title: "Tides" }), 200);
      await waitForState(session, "state.stores.app.extractPopupOpen.value", "the popup again");
      const noise = await session.find(".extract-noise input");
      await session.click(noise);  // the box starts unticked: the syntactic import filtered
      await waitForState(session, "state.stores.app.extractIncludeNoise.value", "include noise");
      const modes = await session.findAll(".extract-mode");
      await session.click(modes[1]);  // "Semantic"
      await waitForState(
        session,
        `state.stores.sessions.sortedSessions.value.length === ${count + 1} &&
         state.collections.atoms.ids.value.length === 3`,
        "the semantic session",
      );
      // At the front of the list, after the pinned demo session.
      const made = await readState(session, "state.stores.sessions.sortedSessions.value[1]");
      assert.equal(made.title, "Tides");
      assert.equal(made.parserMode, "semantic");
      assert.equal(await readState(session, "state.stores.sessions.activeSessionId.value"), made.id);
      assert.deepEqual((await listedTitles(session)).slice(1), ["Moon and tides", "Tide tables"]);
      assert.equal(await session.text(await session.find(".header-mode")), "mode: semantic · noise");
      assert.equal(claude.requests.length, 1);
      assert.equal(claude.requests[0].headers["x-api-key"], "sk-ant-test-key");
    });
  });
});

describe("the shell's start from stored state", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  test("a broken database file starts an empty workspace that still shows the input bar", async () => {
    const home = makeHome();
    const dir = join(home.env.XDG_CONFIG_HOME, "com.korvi.app");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "korvi.db"), "not a database at all, just words\n".repeat(100));
    const korvi = await startKorvi({ home });
    try {
      await withScreenshot(korvi.session, "broken database", async () => {
        await waitForState(korvi.session, "state.stores.app.started.value", "the start-up sequence");
        assert.equal(await readState(korvi.session, "state.stores.sessions.sortedSessions.value.length"), 0);
        assert.equal(await readState(korvi.session, "state.stores.sessions.activeSessionId.value"), null);
        assert.equal(await readState(korvi.session, "state.stores.app.inputBarShown.value"), true);
        assert.match(korvi.stderr(), /\[korvi:init\] /);
      });
    } finally {
      await korvi.stop();
      home.remove();
    }
  });

  test("the stored light theme applies from the first frame", async () => {
    const home = makeHome();
    writePreferences(home, { "korvi-theme": "light", korvi_settings: { parserMode: "ai" } });
    const korvi = await startKorvi({ home });
    try {
      const { session } = korvi;
      await withScreenshot(session, "light theme", async () => {
        await waitForState(session, "document.documentElement.dataset.theme === 'light'", "the light theme");
        const look = await session.execute(`
          const body = getComputedStyle(document.body);
          const label = getComputedStyle(document.querySelector(".header-mode-label"));
          return [body.backgroundColor, body.color, label.color];`);
        assert.deepEqual(look, ["rgb(245, 245, 247)", "rgb(26, 26, 30)", "rgb(74, 89, 224)"]);
        // The document itself comes in the stored theme, so its first frame is already light.
        const served = await session.executeAsync(`
          const done = arguments[arguments.length - 1];
          fetch("/index.html").then((r) => r.text()).then(done, (e) => done(String(e)));`);
        assert.match(served, /<html lang="en" data-theme="light">/);
        assert.equal(await session.text(await session.find(".header-mode")), "mode: AI");
        await eventually(async () => (await listedTitles(session)).length === 7, "the demo's atoms");
        await keepScreenshot(session, "shell-light");
      });
    } finally {
      await korvi.stop();
      home.remove();
    }
  });
});
