// Starts the real program for one test file: WebKitWebDriver on a free loopback port,
// which starts korvi --automation with a home of its own (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME in a fresh temporary directory) and a desktop handler for web, mail and
// telephone addresses that writes every address it is given to a file, so tests can see
// what reached the opener. stop() ends the session and everything started here.
//
// Needs DISPLAY and a session bus: run under scripts/with-test-services.sh.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, chmodSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { Session } from "./webdriver.mjs";

export const korviBinary = process.env.KORVI_BINARY;
export const hasDisplay = Boolean(process.env.DISPLAY);
const artifacts = process.env.KORVI_E2E_ARTIFACTS || tmpdir();

// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A fresh home with the recording address handler installed as the desktop's default.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "korvi-e2e-"));
  const config = join(root, "config");
  const data = join(root, "data");
  const cache = join(root, "cache");
  for (const dir of [config, join(data, "applications"), cache]) mkdirSync(dir, { recursive: true });
  const opened = join(root, "opened.txt");
  const handler = join(root, "record-address.sh");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(handler, 0o755);
  const schemes = ["http", "https", "mailto", "tel"];
  writeFileSync(
    join(data, "applications", "korvi-test-opener.desktop"),
    "[Desktop Entry]\nType=Application\nName=Address recorder\nNoDisplay=true\n" +
      `Exec=${handler} %u\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join("")}\n`,
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\n" + schemes.map((s) => `x-scheme-handler/${s}=korvi-test-opener.desktop\n`).join(""),
  );
  return {
    root,
    env: { XDG_CONFIG_HOME: config, XDG_DATA_HOME: data, XDG_CACHE_HOME: cache, NO_AT_BRIDGE: "1" },
    openedAddresses: () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []),
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 5 }),
  };
}

// Whether WebKitWebDriver (`driver`, listening at `baseUrl`) answers; false if it exited.
export async function waitForDriver(baseUrl, driver) {
  for (let i = 0; i < 200; i++) {
    if (driver.exitCode !== null) return false;
    try {
      const response = await fetch(`${baseUrl}/status`);
      if (response.ok) return true;
    } catch {
      // not listening yet
    }
    await delay(50);
  }
  throw new Error("WebKitWebDriver did not start");
}

// Starts the driver and a session of korvi. `env` adds to the program's environment; the
// extract endpoint gets a free port of its own unless `env` names one. A home made here is
// removed by stop(); a home passed in is the caller's to remove once every copy using it
// has stopped (a copy still shutting down keeps writing its caches there).
export async function startKorvi({ env = {}, home } = {}) {
  const ownsHome = home === undefined;
  home ??= makeHome();
  const extractPort = { KORVI_EXTRACT_PORT: String(await freePort()) };
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, ...extractPort, ...home.env, ...env },
      stdio: ["ignore", "ignore", "pipe"],
      detached: true, // its own process group, so stop() also ends the program it started
    });
    let stderr = "";
    driver.stderr.on("data", (chunk) => (stderr += chunk));
    const baseUrl = `http://127.0.0.1:${port}`;
    if (!(await waitForDriver(baseUrl, driver))) {
      if (attempt < 3) continue; // the port was taken in between: try another
      throw new Error(`WebKitWebDriver exited: ${stderr}`);
    }
    const stop = async () => {
      try {
        await session?.close();
      } catch {
        // the program may already be gone
      }
      try {
        process.kill(-driver.pid, "SIGTERM");
      } catch {
        // already ended
      }
      if (driver.exitCode === null) await new Promise((resolve) => driver.once("exit", resolve));
      if (ownsHome) home.remove();
    };
    let session;
    try {
      session = await Session.create(baseUrl, {
        "webkitgtk:browserOptions": { binary: korviBinary, args: ["--automation"] },
      });
      await waitForPage(session);
    } catch (error) {
      await stop();
      throw new Error(`${error.message}\n${stderr}`);
    }
    return { session, home, stop, stderr: () => stderr, pid: () => childOf(driver.pid), driverPid: driver.pid };
  }
}

// The process id of the program the driver `parent` started (korvi becomes korvi-window in
// place), or null.
function childOf(parent) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The fields after the command's parenthesis: state, parent, ...
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(ppid) === parent) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Whether process `pid` has ended (a zombie its parent has not reaped yet counts as ended).
export function hasEnded(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

// The page has drawn its header row.
export async function waitForPage(session) {
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const check = () => document.querySelector(".header") ? done(true) : requestAnimationFrame(check);
    check();`);
}

// Runs `fn`; when it fails, keeps a screenshot of the window as a test artefact.
export async function withScreenshot(session, name, fn) {
  try {
    return await fn();
  } catch (error) {
    try {
      const file = await keepScreenshot(session, name.replace(/[^a-z0-9]+/gi, "_"));
      error.message += `\nscreenshot: ${file}`;
    } catch {
      // no window to take it from
    }
    throw error;
  }
}

// Waits until `probe()` returns a truthy value: for effects outside the program (a file
// another process writes), which give no event to wait on.
export async function eventually(probe, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// The extract token the program stored in its home, once it has.
export function extractToken(home) {
  const file = join(home.env.XDG_CONFIG_HOME, "com.korvi.app", "extract-token");
  return existsSync(file) ? readFileSync(file, "utf8").trim() : null;
}

// Posts a page to the extract endpoint on `port`; answers the status, or null when nothing
// listens there (yet). `fields` adds source_url and source_title.
export async function postPage(port, token, html, fields = {}) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/extract`, {
      method: "POST",
      headers: { "content-type": "application/json", "x-korvi-token": token },
      body: JSON.stringify({ html, ...fields }),
    });
    return response.status;
  } catch {
    return null;
  }
}

// Calls a bridge command from the page; answers {ok, value} or {ok: false, error}.
export function invoke(session, cmd, args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__korvi.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args],
  );
}

// The Anthropic Messages API as a scripted server on 127.0.0.1: every request gets the
// reply text `reply(request body)` (a text, or a promise of one, to hold the answer back)
// in the service's format and is recorded with its headers. Point the program at it with
// env() (KORVI_ANTHROPIC_ORIGIN).
export async function startFakeClaude(reply) {
  const requests = [];
  const server = createHttpServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", async () => {
      const parsed = JSON.parse(body || "{}");
      requests.push({ path: request.url, headers: request.headers, body: parsed });
      const text = await reply(parsed);
      response.writeHead(200, { "content-type": "application/json" });
      response.end(
        JSON.stringify({
          id: "msg_test",
          type: "message",
          role: "assistant",
          content: [{ type: "text", text }],
          stop_reason: "end_turn",
          usage: { input_tokens: 12, output_tokens: 34 },
        }),
      );
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    requests,
    env: () => ({ KORVI_ANTHROPIC_ORIGIN: origin }),
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Writes the program's preferences in `home` before it starts (the settings record, the
// theme), as an earlier run would have left them.
export function writePreferences(home, items) {
  const dir = join(home.env.XDG_CONFIG_HOME, "com.korvi.app");
  mkdirSync(dir, { recursive: true });
  const strings = Object.fromEntries(
    Object.entries(items).map(([key, value]) => [key, typeof value === "string" ? value : JSON.stringify(value)]),
  );
  writeFileSync(join(dir, "preferences.json"), JSON.stringify(strings));
}

// Reads the page's mirror of the published state: `expression` over `state`
// (window.__korviState), with signals read through .value.
export function readState(session, expression) {
  return session.execute(`const state = window.__korviState; return (${expression});`);
}

// Waits until `expression` over the page's state holds; answers its value.
export function waitForState(session, expression, what = expression, timeoutMs = 10000) {
  return eventually(() => readState(session, expression), what, timeoutMs);
}

// Keeps a screenshot of the window in the artefacts directory under `name`, once the page
// has drawn two more frames: the driver copies the last frame drawn, which can lag the DOM.
export async function keepScreenshot(session, name) {
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));`);
  const png = await session.screenshot();
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  writeFileSync(file, Buffer.from(png, "base64"));
  return file;
}

// Stores `file` (a session file's record: version, session, atoms, skiaLinks) in `home`'s
// database with `korvi import`, as a user would before starting the window; answers the
// new session's id. With `first`, the session is then pinned and dated ahead (with the
// sqlite3 shell), so that start-up, which opens the first of the list, opens it rather
// than the demo.
export function importSession(home, file, { first = false } = {}) {
  const path = join(home.root, `import-${Date.now()}-${Math.random().toString(36).slice(2)}.korvi.json`);
  writeFileSync(path, JSON.stringify(file));
  const result = spawnSync(korviBinary, ["import", path], { env: { ...process.env, ...home.env }, encoding: "utf8" });
  if (result.status !== 0) throw new Error(`korvi import failed: ${result.stderr}`);
  const id = result.stdout.trim();
  if (first) sqlite(home, `UPDATE sessions SET pinned = 1, updated_at = 4102444800000 WHERE id = '${id.replace(/'/g, "")}'`);
  return id;
}

// Runs an SQL statement on `home`'s database with the sqlite3 shell (before the program
// starts): for states no command makes, such as a link's note that an import does not
// take over.
export function sqlite(home, statement) {
  const database = join(home.env.XDG_CONFIG_HOME, "com.korvi.app", "korvi.db");
  const result = spawnSync("sqlite3", [database, statement], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr}`);
  return result.stdout;
}

// The canvas has answered every drawing the core asked for, the scrolls the core sent once
// those were drawn have arrived, and two more frames have been drawn. Two calls in turn
// pass the core's loop twice, so work it resumed after the last answer has run.
export function canvasSettled(session) {
  return session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ping = () => window.__korvi.invoke("plugin:window|is_fullscreen", {});
    const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const check = async () => {
      await ping();
      await ping();
      await frames();
      if (window.__korviCanvas.answered() < window.__korviState.stores.canvas.drawRequest.value) {
        return requestAnimationFrame(check);
      }
      done(true);
    };
    check();`);
}
