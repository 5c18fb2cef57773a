// The browser extension's Firefox build in Debian's Firefox (headless, driven over WebDriver
// BiDi): Firefox takes it as an add-on, its first start opens the options page, and that
// page checks a pasted token with the real program from a moz-extension origin. Firefox
// offers no way to press a toolbar button from outside, so sending is tested in Chromium
// (extension.test.mjs); the background script is the same file in both builds.
//
// Needs node's WebSocket client (--experimental-websocket on node 20; CTest passes it).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startKorviForExtension } from "./extension_harness.mjs";
import { eventually, freePort, hasDisplay } from "./harness.mjs";

const extensionDir = process.env.KORVI_FIREFOX_EXTENSION_DIR;
const firefoxBinary = "/usr/bin/firefox-esr";
const addonId = "browser-extension@korvi.app";
// Firefox gives each add-on a random internal id; the profile fixes ours, so the options
// page has a known address.
const internalId = "0d0a5f55-6b2b-4e0c-9f3e-6f0e5e0b7a11";
const optionsUrl = `moz-extension://${internalId}/options.html`;

// A WebDriver BiDi session over Firefox's own remote agent.
async function connectBiDi(port) {
  let socket;
  await eventually(async () => {
    socket = new WebSocket(`ws://127.0.0.1:${port}/session`);
    return new Promise((resolve) => {
      socket.onopen = () => resolve(true);
      socket.onerror = () => resolve(false);
    });
  }, "Firefox's remote agent");
  let next = 0;
  const waiting = new Map();
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  };
  const send = (method, params) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, (message) =>
        message.type === "success" ? resolve(message.result) : reject(new Error(`${method}: ${message.message}`)),
      );
      socket.send(JSON.stringify({ id, method, params }));
    });
  await send("session.new", { capabilities: {} });
  return { send, close: () => socket.close() };
}

const skip =
  (!hasDisplay && "needs DISPLAY") ||
  (!existsSync(firefoxBinary) && "needs Debian's firefox-esr") ||
  (typeof WebSocket === "undefined" && "needs node's WebSocket (--experimental-websocket)") ||
  (!extensionDir && "needs KORVI_FIREFOX_EXTENSION_DIR");

describe("browser extension in Firefox", { skip }, () => {
  let korvi, firefox, bidi, options;

  // Runs a function in the options page; answers its value, or throws the page's error.
  async function inOptions(functionDeclaration, ...args) {
    const answer = await bidi.send("script.callFunction", {
      target: { context: options },
      functionDeclaration,
      arguments: args.map((value) => ({ type: "string", value })),
      awaitPromise: true,
      userActivation: true,
    });
    if (answer.type !== "success") throw new Error(answer.exceptionDetails.text);
    return answer.result.value;
  }

  // Pastes a token into the options page and saves it; answers the page's verdict.
  function pasteToken(value) {
    return inOptions(
      `async (value) => {
        const result = document.getElementById("result");
        result.textContent = "";
        document.getElementById("token").value = value;
        document.getElementById("save").click();
        while (!result.textContent) await new Promise((resolve) => setTimeout(resolve, 20));
        return result.textContent;
      }`,
      value,
    );
  }

  before(async () => {
    korvi = await startKorviForExtension();
    const profile = join(korvi.scratch, "firefox");
    mkdirSync(profile);
    const uuids = JSON.stringify({ [addonId]: internalId });
    writeFileSync(join(profile, "user.js"), `user_pref("extensions.webextensions.uuids", ${JSON.stringify(uuids)});\n`);
    const port = await freePort();
    firefox = spawn(firefoxBinary, ["--headless", "--no-remote", "--profile", profile, `--remote-debugging-port=${port}`], {
      stdio: "ignore",
      env: { ...process.env, ...korvi.home.env },
    });
    bidi = await connectBiDi(port);
  });

  after(async () => {
    bidi?.close();
    if (firefox && firefox.exitCode === null) {
      firefox.kill();
      await new Promise((resolve) => firefox.once("exit", resolve));
    }
    await korvi?.remove();
  });

  test("Firefox takes the build as an add-on, and its first start opens the options page", async () => {
    const { extension } = await bidi.send("webExtension.install", { extensionData: { type: "path", path: extensionDir } });
    assert.equal(extension, addonId);
    options = await eventually(async () => {
      const { contexts } = await bidi.send("browsingContext.getTree", {});
      return contexts.find((context) => context.url === optionsUrl)?.context;
    }, "the options page");
    await eventually(
      () => inOptions("() => document.readyState === 'complete'").catch(() => false),
      "the options page to load",
    );
  });

  test("the options page refuses what is not a token", async () => {
    assert.equal(
      await pasteToken("abc"),
      "This is not a Korvi token: it has 33 characters, lower-case letters and digits with one underscore.",
    );
  });

  test("the options page checks a pasted token with Korvi from the add-on's origin", async () => {
    assert.equal(await pasteToken(korvi.token()), "Saved. Korvi accepts this token.");
    const wrong = korvi.token().replace(/^./, (c) => (c === "a" ? "b" : "a"));
    assert.equal(
      await pasteToken(wrong),
      "Saved, but Korvi refused this token. Copy it again from Korvi's settings or from \u201ckorvi token\u201d.",
    );
  });

  test("with Korvi closed the options page says so", async () => {
    await korvi.stop();
    assert.equal(
      await pasteToken(korvi.token()),
      "Saved, but Korvi is not running, so the token could not be checked. Start Korvi and check again.",
    );
  });
});
