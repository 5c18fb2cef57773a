// Start-up outside the happy path (no display, two copies side by side) and the end of a
// run: closing the window ends the program, and only once what it was saving is stored.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  eventually,
  extractToken,
  freePort,
  hasDisplay,
  hasEnded,
  korviBinary,
  makeHome,
  postPage,
  startFakeClaude,
  startKorvi,
  waitForState,
  writePreferences,
} from "./harness.mjs";

describe("start-up", () => {
  test("without a display the program says so and fails", () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(korviBinary, [], { env, encoding: "utf8", timeout: 30000 });
    assert.equal(run.stderr.trim(), "Failed to initialize gtk backend!");
    assert.notEqual(run.status, 0);
  });

  test("unknown options are refused before anything starts", () => {
    const run = spawnSync(korviBinary, ["--frobnicate"], { encoding: "utf8", timeout: 30000 });
    assert.match(run.stderr, /unknown option '--frobnicate'/);
    assert.equal(run.status, 2);
    assert.equal(spawnSync(korviBinary, ["--version"], { encoding: "utf8" }).stdout, `korvi ${process.env.KORVI_VERSION}\n`);
  });

  test("two copies of one user start side by side; only one serves the extract endpoint", { skip: !hasDisplay && "needs DISPLAY" }, async () => {
    const home = makeHome();
    const port = await freePort();
    const env = { KORVI_EXTRACT_PORT: String(port) };
    const copies = await Promise.all([startKorvi({ env, home }), startKorvi({ env, home })]);
    try {
      for (const { session } of copies) {
        assert.equal(await session.title(), "Korvi");
        const fullscreen = await session.executeAsync(
          `const done = arguments[arguments.length - 1];
           window.__korvi.invoke("plugin:window|is_fullscreen", {}).then(done, (e) => done(String(e)));`,
        );
        assert.equal(fullscreen, false);
      }
      // The copy that comes second finds the port taken, says so and keeps running.
      const refusal = `[korvi] failed to bind port ${port}: `;
      await eventually(() => copies.some((copy) => copy.stderr().includes(refusal)), "the refused bind");
      assert.equal(copies.filter((copy) => copy.stderr().includes(refusal)).length, 1);
      const answer = await fetch(`http://127.0.0.1:${port}/extract`, { method: "POST", body: "{}" });
      assert.equal(typeof answer.status, "number");
      for (const { session } of copies) assert.equal(await session.title(), "Korvi");
    } finally {
      await Promise.all(copies.map((copy) => copy.stop()));
      home.remove();
    }
  });

  test("closing the window ends the program with status 0", { skip: !hasDisplay && "needs DISPLAY" }, async () => {
    const home = makeHome();
    try {
      const env = { ...process.env, ...home.env, KORVI_EXTRACT_PORT: String(await freePort()) };
      const korvi = spawn(korviBinary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      korvi.stderr.on("data", (chunk) => (stderr += chunk));
      const exited = new Promise((resolve) => korvi.once("exit", (code, signal) => resolve({ code, signal })));
      const close = spawnSync(process.env.KORVI_CLOSE_WINDOW, [String(korvi.pid)], { encoding: "utf8", timeout: 30000 });
      if (close.status !== 0) korvi.kill();
      assert.equal(close.status, 0, close.stderr);
      assert.deepEqual(await exited, { code: 0, signal: null }, stderr);
    } finally {
      home.remove();
    }
  });
});

describe("closing the window", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  test("while a 5,000-atom page is being made and saved leaves every row in the file", async () => {
    // The parse model cuts the page into 5,000 sections, but only once the window is closed.
    const sections = Array.from({ length: 5000 }, (_, i) => ({
      title: `Tide table ${i}`,
      raw_content: `High and low water at harbour ${i}, hour by hour.`,
    }));
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const claude = await startFakeClaude(async () => {
      await held;
      return JSON.stringify(sections);
    });
    const home = makeHome();
    writePreferences(home, { korvi_settings: { anthropicKey: "sk-ant-test-key" } });
    const port = String(await freePort());
    const noSecretService = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home.root, "no-bus")}` };
    const korvi = await startKorvi({ home, env: { KORVI_EXTRACT_PORT: port, ...claude.env(), ...noSecretService } });
    try {
      const { session } = korvi;
      await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
      const token = await eventually(() => extractToken(home), "the extract token");
      const page = "<html><head><title>Tide tables</title></head><body><p>Every harbour, hour by hour.</p></body></html>";
      assert.equal(await eventually(() => postPage(port, token, page, { source_title: "Tide tables" }), "the endpoint"), 200);
      await waitForState(session, "state.stores.app.extractPopupOpen.value", "the extract popup");
      const pid = korvi.pid();
      assert.ok(pid, "the program's process");

      // "Semantic"; the window closed, as a window manager closes it, while the model works.
      await session.click((await session.findAll(".extract-mode"))[1]);
      await eventually(() => claude.requests.length === 1, "the model's request");
      const close = spawnSync(process.env.KORVI_CLOSE_WINDOW, [String(pid)], { encoding: "utf8", timeout: 30000 });
      assert.equal(close.status, 0, close.stderr);
      release();
      await eventually(() => hasEnded(pid), "the program to end", 20000);
      assert.doesNotMatch(korvi.stderr(), /closing after/);

      const env = { ...process.env, ...home.env };
      const sessions = spawnSync(korviBinary, ["sessions", "--json"], { env, encoding: "utf8" });
      const stored = JSON.parse(sessions.stdout).find((row) => row.title === "Tide tables");
      assert.ok(stored, sessions.stdout);
      const exported = spawnSync(korviBinary, ["export", stored.id], { env, encoding: "utf8", maxBuffer: 64 << 20 });
      const titles = new Set(JSON.parse(exported.stdout).atoms.map((atom) => atom.title));
      assert.deepEqual(sections.filter(({ title }) => !titles.has(title)), []);
    } finally {
      release();
      await korvi.stop();
      home.remove();
      await claude.stop();
    }
  });
});
