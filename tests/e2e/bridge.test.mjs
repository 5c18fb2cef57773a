// The command bridge and the external-links script, driven through the real window.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { eventually, hasDisplay, invoke, startKorvi, withScreenshot } from "./harness.mjs";

describe("command bridge", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  before(async () => {
    korvi = await startKorvi();
  });
  after(async () => {
    await korvi?.stop();
  });

  test("refuses what the page may not do, with the host's texts", async () => {
    const { session } = korvi;
    const cases = [
      ["plugin:dialog|message", { message: "hi" }, "Command plugin:dialog|message not allowed by ACL"],
      ["plugin:fs|read_text_file", { path: "/etc/passwd" }, "Command plugin:fs|read_text_file not allowed by ACL"],
      ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
      ["plugin:opener|open_url", {}, "command plugin:opener|open_url missing required key url"],
      [
        "plugin:opener|open_url",
        { url: 5 },
        "invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `5`, expected a string",
      ],
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await invoke(session, cmd, args), { ok: false, error }, cmd);
    }
    assert.deepEqual(await korvi.home.openedAddresses(), []);
    // Arguments the page cannot send fail the call with a text too, never a thrown error.
    const unsendable = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const args = {};
      args.self = args;
      let call;
      try {
        call = window.__korvi.invoke("plugin:window|is_fullscreen", args);
      } catch (error) {
        done("threw " + error);
        return;
      }
      call.then(() => done("resolved"), (error) => done(typeof error));`);
    assert.equal(unsendable, "string");
  });

  test("a call without this run's key is refused", async () => {
    const { session } = korvi;
    const answers = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const port = window.webkit.messageHandlers.korvi;
      const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e && e.message || e) }));
      Promise.all([
        settle(port.postMessage(JSON.stringify({ cmd: "plugin:window|is_fullscreen", args: {} }))),
        settle(port.postMessage(JSON.stringify({ key: "AAAAAAAAAAAAAAAAAAAA", cmd: "plugin:window|is_fullscreen" }))),
        settle(port.postMessage({ cmd: "plugin:window|is_fullscreen" })),
        settle(window.__korvi.invoke("plugin:window|is_fullscreen", {})),
      ]).then(done);`);
    assert.deepEqual(answers, [
      { ok: false, e: "bridge call refused: missing or wrong bridge key" },
      { ok: false, e: "bridge call refused: missing or wrong bridge key" },
      { ok: false, e: "bridge call refused: malformed message" },
      { ok: true, v: false },
    ]);
  });

  test("a link opening a new window goes to the desktop's handler; a data: link is left alone", async () => {
    const { session, home } = korvi;
    await withScreenshot(session, "external links", async () => {
      await session.execute(`
        for (const [id, href] of [["web", "https://example.com/page?q=1"], ["data", "data:text/plain,hello"]]) {
          const link = document.createElement("a");
          link.id = id;
          link.href = href;
          link.target = "_blank";
          link.textContent = id + " link";
          link.style.cssText = "position:fixed;left:40px;top:" + (id === "web" ? 100 : 140) + "px";
          link.addEventListener("click", (e) => { window["__clicked_" + id] = e; });
          document.body.appendChild(link);
        }`);
      await session.click(await session.find("#web"));
      await eventually(() => home.openedAddresses().length > 0, "the address handler");
      assert.deepEqual(home.openedAddresses(), ["https://example.com/page?q=1"]);

      await session.click(await session.find("#data"));
      const state = await session.execute(`
        return [window.__clicked_web.defaultPrevented, window.__clicked_data.defaultPrevented, location.href];`);
      assert.deepEqual(state, [true, false, "korvi://localhost/index.html"]);
      // The handler ran once, for the web address only.
      await invoke(session, "plugin:opener|open_url", { url: "mailto:someone@example.com" });
      await eventually(() => home.openedAddresses().length === 2, "the mail address");
      assert.deepEqual(home.openedAddresses(), ["https://example.com/page?q=1", "mailto:someone@example.com"]);
    });
  });
});
