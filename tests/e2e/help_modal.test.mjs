// The help dialog in the real window: F1 opens and closes it, Escape closes it (and leaves
// everything alone while it is hidden), both suppress their default while it is shown; a
// click inside keeps it, the veil and "×" close it; its sections in order, the touch
// section in touch mode only; both themes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { hasDisplay, invoke, keepScreenshot, readState, startKorvi, waitForState, withScreenshot } from "./harness.mjs";
import { clickOn, settled, texts } from "./panels_harness.mjs";
import { Key } from "./webdriver.mjs";

const SECTIONS = ["Canvas", "Atoms", "Parser", "Sessions & Input", "Keyboard"];
const shown = (session) => readState(session, "state.stores.app.helpVisible.value");
const sectionTitles = (session) => texts(session, ".help-section-title");
// The last key-down, once every handler has had it.
const lastKey = (session) => session.execute("return [window.__lastKey.key, window.__lastKey.defaultPrevented];");

describe("the help dialog", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  before(async () => {
    korvi = await startKorvi();
    await waitForState(korvi.session, "state.stores.app.started.value", "the start-up sequence");
    await korvi.session.execute(`window.addEventListener("keydown", (event) => (window.__lastKey = event), true);`);
  });
  after(async () => {
    await korvi?.stop();
  });

  test("F1 opens it with its sections and F1 closes it; Escape does nothing while it is hidden", async () => {
    const { session } = korvi;
    await withScreenshot(session, "help keys", async () => {
      await session.press(Key.Escape);
      assert.deepEqual(await lastKey(session), ["Escape", false]);
      assert.equal(await shown(session), false);

      await session.press(Key.F1);
      await settled(session, "state.stores.app.helpVisible.value", "the help");
      assert.deepEqual(await lastKey(session), ["F1", true]);
      assert.deepEqual(await texts(session, ".help-dialog .dialog-title"), ["Korvi — Help"]);
      assert.equal(await session.attribute(await session.find(".help-dialog .dialog-close"), "title"), "Close (Esc or F1)");
      assert.deepEqual(await sectionTitles(session), SECTIONS);
      const first = await session.execute(`
        const rows = [...document.querySelectorAll(".help-section")[0].querySelectorAll(".help-row")];
        return rows.map((r) => [r.querySelector(".help-key").textContent, r.querySelector(".help-description").textContent]);`);
      assert.deepEqual(first[0], ["Drag", "Move a single atom"]);
      assert.deepEqual(first[5], ["⊡", "Fit all atoms in view (top-right button)"]);
      assert.equal((await texts(session, ".help-footer"))[0], "Press F1 or Esc to close");
      const look = await session.execute(`
        const dialog = document.querySelector(".help-dialog").getBoundingClientRect();
        const cap = document.querySelector(".help-key");
        const veil = getComputedStyle(document.querySelector(".help-layer"));
        return [dialog.width, cap.getBoundingClientRect().width >= 160, getComputedStyle(cap).whiteSpace,
                veil.backgroundColor, getComputedStyle(document.querySelector(".help-section-title")).textTransform];`);
      assert.deepEqual(look, [560, true, "nowrap", "rgba(0, 0, 0, 0.55)", "uppercase"]);
      await keepScreenshot(session, "help-dark");

      await session.press(Key.F1);
      await waitForState(session, "!state.stores.app.helpVisible.value", "the help to close");
      assert.equal((await session.findAll(".help-dialog")).length, 0);
    });
  });

  test("Escape closes it with its default suppressed; a click inside keeps it, the veil and × close it", async () => {
    const { session } = korvi;
    await withScreenshot(session, "help closing", async () => {
      await session.press(Key.F1);
      await waitForState(session, "state.stores.app.helpVisible.value", "the help");
      await session.press(Key.Escape);
      await waitForState(session, "!state.stores.app.helpVisible.value", "Escape to close it");
      assert.deepEqual(await lastKey(session), ["Escape", true]);

      await session.press(Key.F1);
      await settled(session, "state.stores.app.helpVisible.value", "the help");
      await clickOn(session, ".help-description");
      assert.equal(await shown(session), true);
      await session.clickAt(40, 40);  // the veil
      await waitForState(session, "!state.stores.app.helpVisible.value", "the veil to close it");

      await session.press(Key.F1);
      await waitForState(session, "state.stores.app.helpVisible.value", "the help");
      await clickOn(session, ".help-dialog .dialog-close");
      await waitForState(session, "!state.stores.app.helpVisible.value", "× to close it");
    });
  });

  test("touch mode adds the touch section before Keyboard; it reads the same in the light theme", async () => {
    const { session } = korvi;
    await withScreenshot(session, "help touch", async () => {
      await invoke(session, "settingsModal|setField", { field: "forceTouch", value: true });
      await waitForState(session, "state.stores.app.touchMode.value", "touch mode");
      await session.press(Key.F1);
      await waitForState(session, "state.stores.helpModal.sections.value.length === 6", "the touch section");
      await settled(session, "state.stores.app.helpVisible.value", "the help");
      assert.deepEqual(await sectionTitles(session), ["Canvas", "Atoms", "Parser", "Sessions & Input", "Touch gestures", "Keyboard"]);
      const bar = await session.execute("return getComputedStyle(document.querySelector('.help-touch')).borderLeftColor;");
      assert.equal(bar, "rgb(91, 106, 240)");
      const close = await session.execute("const r = document.querySelector('.help-dialog .dialog-close').getBoundingClientRect(); return [r.width, r.height];");
      assert.ok(close[0] >= 36 && close[1] >= 36, `the close button is ${close}`);
      await session.execute("document.querySelector('.help-touch').scrollIntoView();");
      await keepScreenshot(session, "help-touch-dark");

      await invoke(session, "settingsModal|toggleTheme", {});
      await waitForState(session, "document.documentElement.dataset.theme === 'light'", "the light theme");
      await keepScreenshot(session, "help-touch-light");
      await invoke(session, "settingsModal|setField", { field: "forceTouch", value: false });
      await waitForState(session, "state.stores.helpModal.sections.value.length === 5", "the touch section gone");
      await session.execute("document.querySelector('.help-body').scrollTop = 0;");
      assert.deepEqual(await sectionTitles(session), SECTIONS);
      await keepScreenshot(session, "help-light");
      await session.press(Key.F1);
      await waitForState(session, "!state.stores.app.helpVisible.value", "the help to close");
      await invoke(session, "settingsModal|toggleTheme", {});
    });
  });
});
