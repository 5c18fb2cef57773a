// The settings dialog in the real window: keys typed and saved land in the secret service
// (read back with secret-tool from the test keyring) and never in the preference file; the
// reveal switch; the model lists with the models a fake local Ollama server reports, and
// without it; the switches that save at once and the ones that wait for Save; the theme,
// applied at once and kept across a restart; the usage counters after a semantic import and
// after "Reset counter"; the browser extension's section: where the endpoint listens, or
// that another program holds its port, and a "New token" the old token is refused after.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { statSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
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
} from "./harness.mjs";
import { clickOn, configDir, preferenceText, settled, texts, typeKeys } from "./panels_harness.mjs";
import { Key } from "./webdriver.mjs";

const PAGE = `<html><body><h1>Moons</h1><p>What circles what.</p></body></html>`;
const CLAUDE_KEY = "sk-ant-e2e-typed-key-0042";

// A local Ollama server's model list, on 127.0.0.1.
async function startFakeOllama(names) {
  const server = createHttpServer((request, response) => {
    if (request.url !== "/api/tags") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ models: names.map((name) => ({ name, model: name, size: 1 })) }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

function secretToolLookup(name) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "com.korvi.app", "username", name, "target", "default"], {
      encoding: "utf8",
    });
  } catch {
    return null; // not stored
  }
}

async function statusOf(port, token) {
  const response = await fetch(`http://127.0.0.1:${port}/status`, { headers: { "x-korvi-token": token } });
  return response.status;
}

const storedSettings = (home) => {
  const text = preferenceText(home);
  return text ? JSON.parse(JSON.parse(text).korvi_settings ?? "{}") : {};
};

async function openSettings(session) {
  if (!(await readState(session, "state.stores.app.settingsOpen.value"))) await clickOn(session, '[aria-label="Settings"]');
  await settled(session, "state.stores.app.settingsOpen.value", "the dialog to open");
}

async function showTab(session, name) {
  const tabs = await session.findAll(".settings-tab");
  const labels = await texts(session, ".settings-tab");
  await session.click(tabs[labels.indexOf(name)]);
  await waitForState(session, `state.stores.settingsModal.tab.value === "${name.toLowerCase()}"`, `the ${name} tab`);
}

// The options of a list: [value, label, group label or null].
const options = (session, id) =>
  session.execute(
    `return [...document.getElementById(arguments[0]).options].map((o) => [o.value, o.label, o.parentElement.label ?? null]);`,
    [id],
  );

async function choose(session, id, value) {
  await session.click(await session.find(`#${id} option[value="${value}"]`));
}

describe("the settings dialog", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  let home;
  let ollama;
  let claude;
  let env;
  before(async () => {
    home = makeHome();
    ollama = await startFakeOllama(["gemma2:9b", "qwen3:8b"]);
    // The parse model answers every semantic import with one section and 12 + 34 tokens.
    claude = await startFakeClaude(() => JSON.stringify([{ title: "Moons and planets", raw_content: "What circles what." }]));
    env = { KORVI_OLLAMA_ORIGIN: ollama.origin, KORVI_EXTRACT_PORT: String(await freePort()), ...claude.env() };
    korvi = await startKorvi({ home, env });
    await waitForState(korvi.session, "state.stores.app.started.value", "the start-up sequence");
  });
  after(async () => {
    await korvi?.stop();
    home?.remove();
    await ollama?.stop();
    await claude?.stop();
  });

  test("opens on Models; a key is shown only while revealed and Save puts it in the secret service", async () => {
    const { session } = korvi;
    await withScreenshot(session, "settings keys", async () => {
      await openSettings(session);
      const frame = await session.execute(`
        const box = document.querySelector(".settings-dialog").getBoundingClientRect();
        const layer = getComputedStyle(document.querySelector(".settings-layer"));
        return [box.width, box.height, getComputedStyle(document.querySelector(".settings-dialog")).borderRadius, layer.backgroundColor];`);
      assert.deepEqual(frame, [780, 520, "10px", "rgba(0, 0, 0, 0.5)"]);
      assert.deepEqual(await texts(session, ".settings-tab"), ["Models", "Layout", "General", "Usage"]);
      assert.deepEqual(await texts(session, ".settings-tab.active"), ["Models"]);
      const fields = await session.execute(`
        return [...document.querySelectorAll(".settings-key-input")].map((f) =>
          [f.type, f.placeholder, f.autocomplete, f.spellcheck, f.closest(".settings-key").querySelector("a").textContent]);`);
      assert.deepEqual(fields, [
        ["password", "sk-ant-…", "off", false, "Get Claude API key ↗"],
        ["password", "sk-…", "off", false, "Get OpenAI API key ↗"],
        ["password", "AIza…", "off", false, "Get Google API key ↗"],
      ]);
      await eventually(async () => (await readState(session, "state.stores.settingsModal.ollama.value")) === "answered", "the Ollama answer");
      await keepScreenshot(session, "settings-models-dark");

      await session.click(await session.find("#settings-key-anthropicKey"));
      await typeKeys(session, CLAUDE_KEY);
      await waitForState(session, "state.stores.settingsModal.keys.value[0].present", "the key in memory");
      assert.equal(await readState(session, "state.stores.settingsModal.keys.value[0].value"), null, "masked: not in the page's state");
      assert.ok(!preferenceText(home).includes(CLAUDE_KEY));

      await clickOn(session, ".settings-key .settings-small-button");  // "show"
      await waitForState(session, "state.stores.settingsModal.keys.value[0].revealed", "revealed");
      await eventually(
        async () => (await session.execute("return document.getElementById('settings-key-anthropicKey').value;")) === CLAUDE_KEY,
        "the key in plain text",
      );
      assert.equal(await session.execute("return document.getElementById('settings-key-anthropicKey').type;"), "text");
      assert.equal((await texts(session, ".settings-key .settings-small-button"))[0], "hide");
      await clickOn(session, ".settings-key .settings-small-button");  // "hide"
      await waitForState(session, "state.stores.settingsModal.keys.value[0].value === null", "masked again");
      await eventually(
        async () => (await session.execute("return document.getElementById('settings-key-anthropicKey').value;")) === "",
        "the field emptied",
      );
      assert.equal(await session.execute("return document.getElementById('settings-key-anthropicKey').placeholder;"), "••••••••••••••••");

      assert.equal(secretToolLookup("anthropicKey"), null);
      await clickOn(session, ".settings-save-button");
      await waitForState(session, "state.stores.settingsModal.saved.value", "Saved");
      const savedAt = Date.now();
      assert.deepEqual(await texts(session, ".settings-saved"), ["Saved"]);
      assert.equal(await eventually(() => secretToolLookup("anthropicKey"), "the key in the secret service"), CLAUDE_KEY);
      await waitForState(session, "!state.stores.settingsModal.saved.value", "Saved to go", 5000);
      assert.ok(Date.now() - savedAt >= 1500, `"Saved" showed for ${Date.now() - savedAt} ms`);
      assert.equal(await readState(session, "state.stores.app.settingsOpen.value"), true, "Save keeps the dialog open");
      assert.ok(!preferenceText(home).includes(CLAUDE_KEY), "never in the preference file");
      assert.equal(storedSettings(home).anthropicKey, undefined);
    });
  });

  test("the model lists follow the providers and offer what the local Ollama server has", async () => {
    const { session } = korvi;
    await withScreenshot(session, "settings models", async () => {
      await openSettings(session);
      assert.deepEqual((await options(session, "settings-provider")).map((o) => o[1]), ["Claude", "GPT-4o mini", "Gemini", "Ollama (local)"]);
      assert.deepEqual((await options(session, "settings-chat-model")).map((o) => o[1]), [
        "Haiku 4.5 — fast",
        "Sonnet 4",
        "Sonnet 4.6 — latest",
        "Opus 4.6 — powerful",
      ]);
      assert.equal(await session.execute("return document.getElementById('settings-chat-model').value;"), "claude-sonnet-4-20250514");

      await choose(session, "settings-provider", "ollama");
      await waitForState(session, "state.stores.settings.defaultModel.value === 'ollama'", "Ollama chosen");
      await eventually(async () => (await options(session, "settings-chat-model")).length === 8, "Ollama's list");
      const list = await options(session, "settings-chat-model");
      assert.deepEqual(list[0], ["qwen3:4b", "Qwen3 4B — recommended", null]);
      assert.deepEqual(list[7], ["gemma2:9b", "gemma2:9b", "Installed on this computer"]);
      assert.deepEqual(await texts(session, ".settings-ollama-line"), []);
      await choose(session, "settings-chat-model", "gemma2:9b");
      await waitForState(session, "state.stores.settings.ollamaChatModel.value === 'gemma2:9b'", "the installed model");
      await keepScreenshot(session, "settings-ollama-dark");

      // The parser provider's list changes; the stored parser model stays until one is picked.
      await choose(session, "settings-parser-provider", "gpt");
      await waitForState(session, "state.stores.settings.parserProvider.value === 'gpt'", "GPT as parser");
      await eventually(async () => (await options(session, "settings-parser-model"))[0]?.[0] === "gpt-4o-mini", "GPT's parser list");
      assert.equal(await readState(session, "state.stores.settings.parserModel.value"), "claude-haiku-4-5-20251001");
      assert.equal(await session.execute("return document.getElementById('settings-parser-model').value;"), "claude-haiku-4-5-20251001");
      await choose(session, "settings-parser-provider", "claude");

      // Without the server: the fixed list alone, and a line that says so.
      await ollama.stop();
      await showTab(session, "Layout");
      await showTab(session, "Models");
      await waitForState(session, "state.stores.settingsModal.ollama.value === 'silent'", "no answer");
      const line = await eventually(async () => (await texts(session, ".settings-ollama-line"))[0], "the line");
      assert.equal(line, `The Ollama server at ${ollama.origin} did not answer, so only the built-in models are listed.`);
      const fixed = await options(session, "settings-chat-model");
      assert.equal(fixed.length, 8, "the seven fixed entries and the model in use");
      assert.deepEqual(fixed[7], ["gemma2:9b", "gemma2:9b", null]);
      assert.ok(fixed.slice(0, 7).every((o) => o[2] === null));
      await keepScreenshot(session, "settings-ollama-silent-dark");
      await choose(session, "settings-chat-model", "qwen3:8b");
      await choose(session, "settings-provider", "claude");
      await waitForState(session, "state.stores.settings.defaultModel.value === 'claude'", "Claude again");
    });
  });

  test("the Layout switches save at once, the noise default waits for Save; the theme applies at once", async () => {
    const { session } = korvi;
    await withScreenshot(session, "settings switches", async () => {
      await openSettings(session);
      await showTab(session, "Layout");
      const rows = await session.execute(`
        return [...document.querySelectorAll(".settings-body .settings-row")].map(
          (r) => [r.querySelector(".settings-label").textContent, r.querySelector(".settings-control").textContent]);`);
      assert.deepEqual(rows, [
        ["Touch mode", "force touch UI"],
        ["Syntactic depth", "deep (p, lists, blockquotes)"],
        ["Button labels", "show labels"],
        ["Media", "show images & links in atom"],
        ["Preview description", "show description preview in collapsed atom"],
        ["Theme", "☽ Dark"],
      ]);
      assert.equal(storedSettings(home).forceTouch ?? false, false);
      await clickOn(session, "#settings-forceTouch");
      await eventually(() => storedSettings(home).forceTouch === true, "force touch stored at once");
      await waitForState(session, "state.stores.app.touchMode.value", "touch mode");
      assert.equal((await session.findAll('.header [aria-label="Undo"]')).length, 1, "the touch buttons in the header");
      await keepScreenshot(session, "settings-layout-dark");
      await clickOn(session, "#settings-forceTouch");
      await eventually(() => storedSettings(home).forceTouch === false, "force touch off, stored");

      await showTab(session, "General");
      const before = storedSettings(home).noiseDefault;
      await clickOn(session, "#settings-noiseDefault");
      await waitForState(session, "state.stores.settings.noiseDefault.value === false", "the noise default off in memory");
      assert.equal(storedSettings(home).noiseDefault, before, "not stored before Save");
      const radios = await session.findAll('input[name="settings-precision"]');
      await session.click(radios[1]);
      await waitForState(session, "state.stores.settings.accurateNoise.value", "Accurate");
      await clickOn(session, ".settings-save-button");
      await eventually(() => storedSettings(home).noiseDefault === false && storedSettings(home).accurateNoise === true, "stored by Save");
      await keepScreenshot(session, "settings-general-dark");

      await showTab(session, "Layout");
      const theme = await session.find(".settings-theme");
      assert.equal(await session.attribute(theme, "aria-label"), "Switch to light mode");
      await session.click(theme);
      await waitForState(session, "document.documentElement.dataset.theme === 'light'", "the light theme");
      assert.equal((await texts(session, ".settings-theme"))[0], "☀ Light");
      assert.equal(await session.attribute(await session.find(".settings-theme"), "aria-label"), "Switch to dark mode");
      await eventually(() => JSON.parse(preferenceText(home))["korvi-theme"] === "light", "the stored theme");
      await keepScreenshot(session, "settings-layout-light");
      for (const tab of ["Models", "General", "Usage"]) {
        await showTab(session, tab);
        await keepScreenshot(session, `settings-${tab.toLowerCase()}-light`);
      }
    });
  });

  test("the usage counters count a semantic import and Reset counter zeroes both sections", async () => {
    const { session } = korvi;
    await withScreenshot(session, "settings usage", async () => {
      await clickOn(session, ".settings-dialog .dialog-close");
      await settled(session, "!state.stores.app.settingsOpen.value", "the dialog to close");
      const token = await eventually(() => extractToken(home), "the extract token");
      assert.equal(await eventually(() => postPage(env.KORVI_EXTRACT_PORT, token, PAGE, { source_title: "Moons" }), "the endpoint"), 200);
      await waitForState(session, "state.stores.app.extractPopupOpen.value", "the extract popup");
      await session.click((await session.findAll(".extract-mode"))[1]);  // "Semantic"
      await waitForState(session, "state.stores.usage.lifetime.value.parserInput === 12", "the parser's tokens");
      // The key typed and saved above is the one the parse model sent.
      assert.equal(claude.requests.at(-1).headers["x-api-key"], CLAUDE_KEY);

      await openSettings(session);
      await showTab(session, "Usage");
      const counts = () => texts(session, ".settings-count");
      assert.deepEqual(await counts(), ["0 in / 0 out", "12 in / 34 out", "46 tokens", "0 in / 0 out", "12 in / 34 out", "46 tokens"]);
      assert.deepEqual(await texts(session, ".settings-section-title"), ["This session", "All time"]);
      await keepScreenshot(session, "settings-usage-light");
      await clickOn(session, ".settings-reset");
      await eventually(async () => (await counts()).every((c) => /^0 /.test(c)), "every counter zero");
      assert.deepEqual(await readState(session, "state.stores.usage.lifetime.value"), {
        chatInput: 0,
        chatOutput: 0,
        parserInput: 0,
        parserOutput: 0,
      });
    });
  });

  test("the extension section shows where the endpoint listens; New token makes the old one get 401", async () => {
    const { session } = korvi;
    await withScreenshot(session, "settings extension", async () => {
      await openSettings(session);
      await showTab(session, "General");
      assert.deepEqual(await texts(session, ".settings-endpoint"), [`Listening on 127.0.0.1:${env.KORVI_EXTRACT_PORT}`]);
      const old = extractToken(home);
      assert.equal(await statusOf(env.KORVI_EXTRACT_PORT, old), 204);
      assert.deepEqual(await texts(session, ".settings-token"), ["••••••••••••••••"]);
      assert.equal(await readState(session, "state.stores.settingsModal.extension.value.token"), null);
      await clickOn(session, '[aria-label="Show the token"]');
      await eventually(async () => (await texts(session, ".settings-token"))[0] === old, "the token shown");

      // Copy puts the token on the clipboard: a paste into a field of the page gives it back.
      const copy = (await session.findAll(".settings-section:last-child .settings-small-button"))[1];
      assert.equal(await session.text(copy), "Copy");
      await session.click(copy);
      await eventually(async () => (await texts(session, ".settings-copied"))[0] === "Copied", "Copied");
      await session.execute(`
        const probe = document.createElement("input");
        probe.id = "paste-probe";
        document.querySelector(".settings-body").appendChild(probe);`);
      await session.click(await session.find("#paste-probe"));
      await session.press(Key.Control, "v");
      assert.equal(await session.execute("return document.getElementById('paste-probe').value;"), old);
      await session.execute("document.getElementById('paste-probe').remove();");

      const newButton = (await session.findAll(".settings-section:last-child .settings-small-button"))[2];
      assert.equal(await session.text(newButton), "New token");
      await session.click(newButton);
      const fresh = await eventually(async () => {
        const shown = (await texts(session, ".settings-token"))[0];
        return shown !== old && shown;
      }, "the new token");
      assert.match(fresh, /^(?=[a-z0-9_]{33}$)[a-z0-9]*_[a-z0-9]*$/);
      assert.equal(extractToken(home), fresh);
      assert.equal(statSync(join(configDir(home), "extract-token")).mode & 0o777, 0o600);
      assert.equal(await statusOf(env.KORVI_EXTRACT_PORT, old), 401);
      assert.equal(await statusOf(env.KORVI_EXTRACT_PORT, fresh), 204);
      await keepScreenshot(session, "settings-extension-light");
      await clickOn(session, '[aria-label="Hide the token"]');
      await waitForState(session, "state.stores.settingsModal.extension.value.token === null", "the token hidden");
    });
  });

  test("after a restart the light theme, the saved key and the settings are back; an unsaved key is not", async () => {
    await withScreenshot(korvi.session, "settings restart", async () => {
      await openSettings(korvi.session);
      await showTab(korvi.session, "Models");
      await korvi.session.click(await korvi.session.find("#settings-key-openaiKey"));
      await typeKeys(korvi.session, "sk-typed-not-saved");
      await waitForState(korvi.session, "state.stores.settingsModal.keys.value[1].present", "the OpenAI key in memory");
      await korvi.stop();
      korvi = await startKorvi({ home, env });
      const { session } = korvi;
      await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
      assert.equal(await session.execute("return document.documentElement.dataset.theme;"), "light");
      await openSettings(session);
      assert.deepEqual(await texts(session, ".settings-tab.active"), ["Models"], "a new run starts on Models");
      const keys = await readState(session, "state.stores.settingsModal.keys.value.map((k) => k.present)");
      assert.deepEqual(keys, [true, false, false]);
      assert.equal(secretToolLookup("openaiKey"), null);
      await showTab(session, "Layout");
      assert.equal((await texts(session, ".settings-theme"))[0], "☀ Light");
      assert.equal(await readState(session, "state.stores.settings.noiseDefault.value"), false);
    });
  });
});

describe("the settings dialog with the endpoint's port taken", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  test("says that another program holds the port and pages will not arrive here", async () => {
    const holder = createServer();
    await new Promise((resolve) => holder.listen(0, "127.0.0.1", resolve));
    const port = String(holder.address().port);
    const korvi = await startKorvi({ env: { KORVI_EXTRACT_PORT: port } });
    try {
      const { session } = korvi;
      await withScreenshot(session, "settings port taken", async () => {
        await waitForState(session, "state.stores.settingsModal.extension.value.state === 'portTaken'", "the port taken");
        await openSettings(session);
        await showTab(session, "General");
        assert.deepEqual(await texts(session, ".settings-endpoint"), [
          `Port ${port} is taken by another program: pages from the browser extension go there, not here`,
        ]);
        const colour = await session.execute("return getComputedStyle(document.querySelector('.settings-endpoint')).color;");
        assert.equal(colour, "rgb(192, 128, 48)");
        await keepScreenshot(session, "settings-port-taken-dark");
      });
    } finally {
      await korvi.stop();
      await new Promise((resolve) => holder.close(resolve));
    }
  });
});
