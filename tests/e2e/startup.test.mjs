// Start-up outside the happy path: no display, and two copies side by side.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { describe, test } from "node:test";
import { eventually, freePort, hasDisplay, korviBinary, makeHome, startKorvi } from "./harness.mjs";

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
