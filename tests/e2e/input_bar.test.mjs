// The input bar in the real window, against a fake model provider on 127.0.0.1: a question
// becomes atoms of the session, is stored, and one Ctrl+Z takes the whole answer away; the
// first answer switches the mode label to "AI"; Ctrl+Z in the text box is the text box's;
// a question without a key gives the "Error" atom and stores nothing. Screenshots of the
// bar, the text box and the thinking bar in both themes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  hasDisplay,
  keepScreenshot,
  korviBinary,
  makeHome,
  readState,
  startFakeClaude,
  startKorvi,
  waitForState,
  withScreenshot,
  writePreferences,
} from "./harness.mjs";
import { Key } from "./webdriver.mjs";

const ANSWER = "## Spring tides\nAt new and full moon the range is largest.\n\n## Neap tides\nAt the quarters it is smallest.";

const atomCount = "state.collections.atoms.ids.value.length";
// (WebKit's driver reads no text from a line cut by its box: read the DOM's.)
const triggerText = (session) => session.execute("return document.querySelector('.input-trigger').textContent;");
// The titles of the cards the canvas shows, in its order (mounted or culled).
const titles = (session) =>
  readState(session, "state.collections.canvasCards.ids.value.map((id) => state.collections.atoms.row(id).value.title)");

// The stored session `id` as the command line exports it.
function exported(home, id) {
  const run = spawnSync(korviBinary, ["export", id], { env: { ...process.env, ...home.env }, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// A window whose settings are `settings`, with the key (when given) in the settings record
// as an older version kept it, and no secret service (a bus address with nothing behind
// it), so nothing reads or writes a keyring.
async function startWith(claude, { key, theme = "dark", settings = {} }) {
  const home = makeHome();
  const record = key ? { ...settings, anthropicKey: key } : settings;
  writePreferences(home, { "korvi-theme": theme, korvi_settings: record });
  const noSecretService = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home.root, "no-bus")}` };
  const korvi = await startKorvi({ home, env: { ...claude.env(), ...noSecretService } });
  await waitForState(korvi.session, "state.stores.app.started.value", "the start-up sequence");
  await waitForState(korvi.session, `${atomCount} === 7`, "the demo's atoms");
  return korvi;
}

async function openBox(session) {
  await session.click(await session.find(".input-trigger"));
  await waitForState(session, "document.activeElement?.classList.contains('input-text')", "the focused text box");
  return session.find(".input-text");
}

describe("the input bar", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let claude;
  let korvi;
  let release = () => {};
  before(async () => {
    // Each answer waits until the test lets it go, so that "Thinking…" can be seen.
    claude = await startFakeClaude(() => new Promise((resolve) => (release = () => resolve(ANSWER))));
    korvi = await startWith(claude, { key: "sk-ant-test-key", settings: { tokenBudget: 50 } });
  });
  after(async () => {
    release();
    await korvi?.stop();
    korvi?.home.remove();
    await claude?.stop();
  });

  test("the bar and its text box as the user meets them", async () => {
    const { session } = korvi;
    await withScreenshot(session, "input bar look", async () => {
      assert.equal(await triggerText(session), "Write or paste.");
      assert.equal((await session.findAll(".input-warning")).length, 0);
      const bar = await session.execute(`
        const style = getComputedStyle(document.querySelector(".input-bar"));
        const rect = document.querySelector(".input-bar").getBoundingClientRect();
        return [style.paddingTop, style.paddingLeft, Math.round(rect.bottom), Math.round(rect.width)];`);
      assert.deepEqual(bar, ["8px", "24px", 860, 1280]);
      await keepScreenshot(session, "input-bar-dark");

      const area = await openBox(session);
      await session.type(area, "How do tides work?");
      const look = await session.execute(`
        const area = document.querySelector(".input-text");
        const panel = document.querySelector(".input-panel").getBoundingClientRect();
        const send = document.querySelector(".input-send");
        const box = send.getBoundingClientRect();
        return [Math.round(panel.width), getComputedStyle(area).fontSize, area.getBoundingClientRect().height >= 160,
                area.placeholder, document.querySelector(".input-hint").textContent, send.textContent,
                Math.round(box.width), Math.round(box.height), send.disabled];`);
      assert.deepEqual(look, [640, "15px", true, "Write or paste.", "Shift+Enter for newline · Esc to close", "→", 44, 44, false]);
      await keepScreenshot(session, "input-box-dark");

      // Escape closes the box and keeps the text; a click on the backdrop closes it too.
      await session.press(Key.Escape);
      await waitForState(session, "!state.stores.inputBar.popupOpen.value", "the box to close");
      await openBox(session);
      assert.equal(await session.execute("return document.querySelector('.input-text').value;"), "How do tides work?");
      await session.clickAt(20, 20);
      await waitForState(session, "!state.stores.inputBar.popupOpen.value", "the box to close");
    });
  });

  test("a question becomes a root and its sections below the earlier content; Ctrl+Z takes the whole answer away", async () => {
    const { session, home } = korvi;
    await withScreenshot(session, "input bar question", async () => {
      assert.equal((await session.findAll(".header-mode")).length, 0, "the mode is manual: no label");
      const lowest = await readState(
        session,
        `Math.max(...state.collections.atoms.ids.value.map((id) => state.collections.atoms.row(id).value.y))`,
      );
      const area = await openBox(session);
      await session.press(Key.Shift, Key.Enter);  // a line break, not a send
      assert.equal(await session.execute("return document.querySelector('.input-text').value;"), "How do tides work?\n");
      await session.press(Key.Enter);

      // Thinking: the box is gone, the trigger dimmed with its sweeping bar.
      await waitForState(session, "state.stores.inputBar.sending.value", "the question on its way");
      assert.equal((await session.findAll(".input-panel")).length, 0);
      const trigger = await session.find(".input-trigger");
      assert.equal(await triggerText(session), "Thinking…");
      const sweep = await session.execute(`
        const trigger = document.querySelector(".input-trigger");
        const bar = getComputedStyle(trigger, "::after");
        return [getComputedStyle(trigger).opacity, bar.animationName, bar.animationDuration, bar.height];`);
      assert.deepEqual(sweep, ["0.6", "input-sweep", "1.4s", "2px"]);
      await session.click(trigger);
      assert.equal(await readState(session, "state.stores.inputBar.popupOpen.value"), false, "no box while sending");
      await keepScreenshot(session, "input-thinking-dark");
      assert.equal(claude.requests.length, 1);
      assert.deepEqual(claude.requests[0].body.messages, [{ role: "user", content: "How do tides work?" }]);
      release();

      await waitForState(session, `${atomCount} === 10 && state.stores.history.canUndo.value`, "the stored answer");
      const shown = await titles(session);
      assert.deepEqual(shown.slice(8), ["Spring tides", "Neap tides"]);
      const rows = await readState(
        session,
        `state.collections.atoms.ids.value.slice(7).map((id) => state.collections.atoms.row(id).value)`,
      );
      assert.equal(rows[0].parent_id, null);
      assert.ok(rows[0].y > lowest, `${rows[0].y} below ${lowest}`);
      assert.deepEqual(rows.slice(1).map((row) => row.parent_id), [rows[0].id, rows[0].id]);
      assert.equal(await session.text(await session.find(".header-mode")), "mode: AI");
      // 46 tokens of a budget of 50: the warning above the trigger, and no banner.
      assert.equal(await session.text(await session.find(".input-warning")), "Token budget at 80%+");
      assert.equal((await session.findAll(".token-banner")).length, 0);
      assert.equal(exported(home, "demo").atoms.length, 10);
      await keepScreenshot(session, "input-answer-dark");

      await session.press(Key.Control, "z");
      await waitForState(session, `${atomCount} === 7`, "the answer undone");
      await waitForState(session, "!state.stores.history.canUndo.value", "the first snapshot");
      const after = await titles(session);
      assert.equal(after.length, 7);
      // The undo's rewrite is in the file once the next write has come through.
      await eventually(() => exported(home, "demo").atoms.length === 7, "the undo in the file");
    });
  });

  test("Ctrl+Z typed in the text box edits the text and does not undo atoms", async () => {
    const { session } = korvi;
    await withScreenshot(session, "input bar undo keys", async () => {
      await session.press(Key.Control, "y");  // the answer again
      await waitForState(session, `${atomCount} === 10`, "the answer redone");
      const area = await openBox(session);
      await session.type(area, "tide");
      const text = () => session.execute("return document.querySelector('.input-text').value;");
      await session.press(Key.Control, "z");
      assert.equal(await text(), "", "the text box undid its own typing");
      await session.press(Key.Control, Key.Shift, "z");
      assert.equal(await text(), "tide");
      await waitForState(session, "state.stores.inputBar.inputText.value === 'tide'", "the text in the core");
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(await readState(session, atomCount), 10);
      assert.equal(await readState(session, "state.stores.history.canRedo.value"), false);
      await session.press(Key.Escape);
    });
  });
});

describe("the input bar without a key, in the light theme", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  let claude;
  let korvi;
  before(async () => {
    claude = await startFakeClaude(() => ANSWER);
    korvi = await startWith(claude, { theme: "light" });
  });
  after(async () => {
    await korvi?.stop();
    korvi?.home.remove();
    await claude?.stop();
  });

  test("a question gives the Error atom with the provider's text and stores nothing", async () => {
    const { session, home } = korvi;
    await withScreenshot(session, "input bar without key", async () => {
      await keepScreenshot(session, "input-bar-light");
      const area = await openBox(session);
      await session.type(area, "How do tides work?");
      await keepScreenshot(session, "input-box-light");
      await session.press(Key.Enter);
      await waitForState(session, `${atomCount} === 8 && !state.stores.inputBar.sending.value`, "the error atom");
      const error = await readState(
        session,
        `state.collections.atoms.row(state.collections.atoms.ids.value[7]).value`,
      );
      assert.equal(error.title, "Error");
      assert.equal(error.body, "No Anthropic API key configured. Add it in Settings.");
      assert.equal(error.parent_id, null);
      assert.equal(claude.requests.length, 0);
      assert.equal(await readState(session, "state.stores.history.canUndo.value"), false);
      assert.equal((await session.findAll(".header-mode")).length, 0, "the mode stays manual");
      assert.equal(exported(home, "demo").atoms.length, 7);
      await keepScreenshot(session, "input-error-light");
    });
  });
});
