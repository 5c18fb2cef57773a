// The canvas in the real window, at 50, 1,000, 5,000 and 10,000 atoms (sessions made from
// the shared corpora by canvas_bench.cc, stored with `korvi import`): frame times recorded
// by the page from animation-frame stamps during
//   pan      a 3 s pan at zoom 0.96 (the fit's 0.8 and two wheel steps: the wheel's steps
//            from the fit never land on 1), by WebDriver pointer actions on the background;
//   drag     a 3 s drag of a subtree of 200 cards (Shift held; the whole session at 50);
//   zoom     a scripted camera path from 0.96 to the zoom that fits the whole session (at
//            least 0.15) and back in 3 s (WebDriver's wheel actions do not reach the page);
//   overview a 3 s pan at that zoom;
// the first draw (from the state patch that brought the cards to the frame after they were
// first drawn, and from the page's start); the peak resident memory of the web process, also
// against that of a bare page drawing as many cards the same way (canvas_floor.html).
// Each figure is the median of RUNS runs (after one uncounted warm-up window), and each size
// is also printed against the 50-atom session of the same run (the median of the per-run
// ratios).
//
//   scripts/with-test-services.sh node bench/canvas_bench.mjs [RUNS] [SIZES...]
//
// Needs DISPLAY, a build in build/ (korvi, canvas_bench) and the shared corpora. Set
// KORVI_RENDERING=webkit to measure WebKit's own rendering defaults instead of the
// program's choice.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

const top = new URL("..", import.meta.url).pathname;
process.env.KORVI_BINARY ??= join(top, "build/bin/korvi");
const { canvasSettled, freePort, importSession, makeHome, readState, startKorvi, waitForDriver, waitForState } = await import(
  "../tests/e2e/harness.mjs"
);
const { Key, Session } = await import("../tests/e2e/webdriver.mjs");

const runs = Number(process.argv[2] ?? 3);
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [50, 1000, 5000, 10000];
if (!sizes.includes(50)) sizes.unshift(50);
const generator = join(top, "build/bench/canvas_bench");

const SCENARIO_MS = 3000;
const STEP_MS = 16;

function sessionFile(atoms) {
  const file = join(top, "build/bench", `canvas-${atoms}.korvi.json`);
  if (!existsSync(file)) {
    const made = spawnSync(generator, [String(atoms), file], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`canvas_bench failed: ${made.stderr}`);
  }
  return JSON.parse(readFileSync(file, "utf8"));
}

// ---- in the page ----------------------------------------------------------------------------

function startFrames(session) {
  return session.execute(`
    const bench = (window.__bench = { stamps: [], on: true });
    const loop = (t) => { if (!bench.on) return; bench.stamps.push(t); requestAnimationFrame(loop); };
    requestAnimationFrame(loop);`);
}

async function stopFrames(session) {
  const stamps = await session.execute("window.__bench.on = false; return window.__bench.stamps;");
  const times = [];
  for (let i = 1; i < stamps.length; i++) times.push(stamps[i] - stamps[i - 1]);
  return times;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.round(p * (sorted.length - 1)))] ?? NaN;
  return { p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] ?? NaN, frames: times.length };
}

// A point of the view on the background (no card, no control), far enough from the edges
// for a swing.
async function backgroundPoint(session) {
  return session.execute(`
    const box = window.__korviCanvas.view().getBoundingClientRect();
    for (let y = box.y + box.height - 170; y > box.y + 170; y -= 23) {
      for (let x = box.x + 320; x < box.x + box.width - 320; x += 29) {
        const hit = document.elementFromPoint(x, y);
        if (hit && !hit.closest(".canvas-slot, button, .canvas-marker, .canvas-headbar, .canvas-controls")) {
          return { x: Math.round(x), y: Math.round(y) };
        }
      }
    }
    return null;`);
}

// A 3 s pointer drag from `from`, swinging `amplitude` px left and right, by real input.
function swing(from, amplitude, vertical = 0) {
  const steps = Math.round(SCENARIO_MS / STEP_MS);
  const moves = [];
  for (let i = 1; i <= steps; i++) {
    const phase = Math.sin((2 * Math.PI * i) / steps);
    moves.push({
      type: "pointerMove",
      x: Math.round(from.x - amplitude * phase),
      y: Math.round(from.y - vertical * phase),
      duration: STEP_MS,
      origin: "viewport",
    });
  }
  return [
    { type: "pointerMove", x: from.x, y: from.y, duration: 0, origin: "viewport" },
    { type: "pointerDown", button: 0 },
    ...moves,
    { type: "pointerUp", button: 0 },
  ];
}

async function pan(session) {
  const from = await backgroundPoint(session);
  if (!from) throw new Error("no background to pan on");
  await startFrames(session);
  await session.perform([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: swing(from, 300, 150) }]);
  return summary(await stopFrames(session));
}

// The root of the subtree nearest 200 cards, scrolled to a point of the view with room for
// the swing, then pressed with Shift for 3 s.
async function subtreeDrag(session) {
  const root = await session.execute(`
    const state = window.__korviState;
    const ids = state.collections.canvasCards.ids.value;
    const children = new Map();
    for (const id of ids) {
      const parent = state.collections.atoms.row(id).value.parent_id;
      if (parent) (children.get(parent) ?? children.set(parent, []).get(parent)).push(id);
    }
    const size = (id) => 1 + (children.get(id) ?? []).reduce((n, c) => n + size(c), 0);
    let best = null;
    for (const id of ids) {
      const n = size(id);
      if (!best || Math.abs(n - 200) < Math.abs(best.n - 200)) best = { id, n };
    }
    const row = state.collections.canvasCards.row(best.id).value, f = state.stores.canvas.frame.value;
    const c = window.__korviCanvas, view = c.view(), z = c.zoom.value;
    view.scrollLeft = (row.x + f.originX) * z - 340;
    view.scrollTop = (row.y + f.originY) * z - 190;
    return best;`);
  await canvasSettled(session);
  const target = await session.execute(
    `const slot = document.querySelector(\`.canvas-slot[data-atom-id="\${arguments[0]}"]\`);
     if (!slot) return null;
     const r = slot.getBoundingClientRect();
     return { x: Math.round(r.x + 20), y: Math.round(r.y + 8) };`,
    [root.id],
  );
  if (!target) throw new Error("the subtree's root is not drawn");
  target.n = root.n;
  const pointer = swing(target, 300, 150);
  const keys = [{ type: "keyDown", value: Key.Shift }, ...pointer.slice(1).map(() => ({ type: "pause", duration: 0 })), { type: "keyUp", value: Key.Shift }];
  await startFrames(session);
  await session.perform([
    { type: "key", id: "keyboard", actions: keys },
    { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pause", duration: 0 }, ...pointer] },
  ]);
  const frames = summary(await stopFrames(session));
  await canvasSettled(session);
  return { ...frames, cards: target.n };
}

// The zoom at which the whole session fits the view (at least 0.15), and the scroll that
// centres it there.
function fitAllCamera(session) {
  return session.execute(`
    const state = window.__korviState, c = window.__korviCanvas, view = c.view();
    const f = state.stores.canvas.frame.value;
    let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
    for (const id of state.collections.canvasCards.ids.value) {
      const row = state.collections.canvasCards.row(id).value;
      left = Math.min(left, row.x); top = Math.min(top, row.y);
      right = Math.max(right, row.x + 260); bottom = Math.max(bottom, row.y + 50);
    }
    const zoom = Math.max(0.15, Math.min(2, view.clientWidth / (right - left), view.clientHeight / (bottom - top)));
    return { zoom, centre: { x: (left + right) / 2 + f.originX, y: (top + bottom) / 2 + f.originY } };`);
}

// Zoom from the present camera to `target` and back in 3 s, keeping the view's centre.
async function zoomPath(session, target) {
  await startFrames(session);
  await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [target, duration] = arguments;
     const c = window.__korviCanvas, view = c.view();
     const from = c.zoom.value;
     const centre = { x: (view.scrollLeft + view.clientWidth / 2) / from, y: (view.scrollTop + view.clientHeight / 2) / from };
     const start = performance.now();
     const step = (now) => {
       const t = Math.min(1, (now - start) / duration);
       const swingBack = t < 0.5 ? t * 2 : 2 - t * 2;
       const z = from * Math.pow(target / from, swingBack);
       c.zoom.value = z;
       view.scrollLeft = centre.x * z - view.clientWidth / 2;
       view.scrollTop = centre.y * z - view.clientHeight / 2;
       if (t < 1) requestAnimationFrame(step); else done();
     };
     requestAnimationFrame(step);`,
    [target, SCENARIO_MS],
  );
  return summary(await stopFrames(session));
}

async function overviewPan(session, camera) {
  await session.execute(
    `const [zoom, centre] = arguments; const c = window.__korviCanvas, view = c.view();
     c.zoom.value = zoom;
     view.scrollLeft = centre.x * zoom - view.clientWidth / 2;
     view.scrollTop = centre.y * zoom - view.clientHeight / 2;`,
    [camera.zoom, camera.centre],
  );
  await session.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));");
  return pan(session);
}

// Peak resident memory (VmHWM) of the web process the program started, in MB.
function webProcessPeak(driverPid) {
  const children = (pid) => {
    try {
      return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
        readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number),
      );
    } catch {
      return [];
    }
  };
  const all = [];
  const walk = (pid) => {
    for (const child of children(pid)) {
      all.push(child);
      walk(child);
    }
  };
  walk(driverPid);
  let peak = 0;
  for (const pid of all) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      const kb = Number(/^VmHWM:\s*(\d+) kB/m.exec(status)?.[1] ?? 0);
      peak = Math.max(peak, kb / 1024);
    } catch {
      // gone
    }
  }
  return peak;
}

// ---- the floor ------------------------------------------------------------------------------

// The peak memory of the least page that draws cards the canvas's way (canvas_floor.html: no
// shell, no state, plain cards; the same camera path but no drag), in WebKit's own browser
// with the rendering this program chooses on the machine, at the same window size: what the
// web process needs for the technique alone, measured in the same run as the program.
const floorBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

function cpuPainting() {
  const mode = process.env.KORVI_RENDERING;
  if (mode === "cpu") return true;
  if (mode === "webkit") return false;
  try {
    return !readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return true;
  }
}

async function floorPeak(cards) {
  const home = makeHome();
  const port = await freePort();
  const cpu = cpuPainting();
  const env = { ...process.env, ...home.env, ...(cpu ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" } : {}) };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore", detached: true });
  const baseUrl = `http://127.0.0.1:${port}`;
  let session = null;
  try {
    if (!(await waitForDriver(baseUrl, driver))) throw new Error("WebKitWebDriver exited");
    const args = ["--automation", "--geometry=1280x860"];
    if (cpu) args.push("--enable-2d-canvas-acceleration=false");
    session = await Session.create(baseUrl, { "webkitgtk:browserOptions": { binary: floorBrowser, args } });
    await session.command("POST", "/url", { url: `${new URL("canvas_floor.html", import.meta.url)}#${cards}` });
    for (let i = 0; (await session.title()) !== "done"; i++) {
      if (i > 600) throw new Error("the floor page did not finish");
      await delay(100);
    }
    await delay(200);
    return webProcessPeak(driver.pid);
  } finally {
    await session?.command("DELETE", "").catch(() => {});
    try {
      process.kill(-driver.pid, "SIGTERM");
    } catch {
      // already ended
    }
    home.remove();
  }
}

// ---- one session ------------------------------------------------------------------------------

async function measure(atoms) {
  const home = makeHome();
  importSession(home, sessionFile(atoms), { first: true });
  const korvi = await startKorvi({ home, env: process.env.KORVI_RENDERING ? { KORVI_RENDERING: process.env.KORVI_RENDERING } : {} });
  const { session } = korvi;
  try {
    await waitForState(session, `state.collections.canvasCards.ids.value.length === ${atoms}`, "the session", 120000);
    await waitForState(session, "state.stores.canvas.zoom.value === 0.8", "the first fit", 60000);
    await canvasSettled(session);
    const marks = await session.execute("return window.__korviCanvas.marks();");
    // Two wheel steps in, from the fit's 0.8 to 0.96, about the view's centre.
    await session.execute(`const view = window.__korviCanvas.view(); const b = view.getBoundingClientRect();
      for (let i = 0; i < 2; i++) view.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, clientX: b.x + b.width / 2, clientY: b.y + b.height / 2, bubbles: true, cancelable: true }));`);
    await waitForState(session, "Math.abs(window.__korviCanvas.zoom.value - 0.96) < 1e-9", "zoom 0.96");
    await canvasSettled(session);
    const result = { atoms, firstDraw: marks.drawnAt - marks.cardsAt, pageToDrawn: marks.drawnAt };
    result.pan = await pan(session);
    await canvasSettled(session);
    result.drag = await subtreeDrag(session);
    const camera = await fitAllCamera(session);
    result.fitZoom = camera.zoom;
    result.zoom = await zoomPath(session, camera.zoom);
    result.overview = await overviewPan(session, camera);
    await delay(200);
    result.memory = webProcessPeak(korvi.driverPid);
    return result;
  } finally {
    await korvi.stop();
    home.remove();
  }
}

// ---- the runs --------------------------------------------------------------------------------

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};

// A first window pays for cold caches (fonts, the page's code, the shaders); it is not counted.
await measure(50);
const results = sizes.map(() => []);
for (let run = 0; run < runs; run++) {
  for (let i = 0; i < sizes.length; i++) {
    const result = await measure(sizes[i]);
    result.floor = existsSync(floorBrowser) ? await floorPeak(sizes[i]) : NaN;
    results[i].push(result);
    console.error(`run ${run + 1}: ${sizes[i]} atoms: pan p95 ${result.pan.p95}, drag p95 ${result.drag.p95}, zoom p95 ${result.zoom.p95}, overview p95 ${result.overview.p95}, first draw ${result.firstDraw.toFixed(0)} ms, ${result.memory.toFixed(0)} MB (floor ${result.floor.toFixed(0)} MB)`);
  }
}

const base = results[sizes.indexOf(50)];
const rows = [];
for (let i = 0; i < sizes.length; i++) {
  const of = (pick) => median(results[i].map(pick));
  const ratio = (pick) => median(results[i].map((r, run) => pick(r) / pick(base[run])));
  const row = { atoms: sizes[i] };
  for (const scenario of ["pan", "drag", "zoom", "overview"]) {
    row[scenario] = {
      p50: of((r) => r[scenario].p50),
      p95: of((r) => r[scenario].p95),
      max: of((r) => r[scenario].max),
      p95Ratio: ratio((r) => r[scenario].p95),
    };
  }
  row.dragCards = of((r) => r.drag.cards);
  row.fitZoom = of((r) => r.fitZoom);
  row.firstDraw = of((r) => r.firstDraw);
  row.firstDrawRatio = ratio((r) => r.firstDraw);
  row.pageToDrawn = of((r) => r.pageToDrawn);
  row.memory = of((r) => r.memory);
  row.memoryRatio = ratio((r) => r.memory);
  row.floor = of((r) => r.floor);
  row.floorRatio = median(results[i].map((r) => r.memory / r.floor));
  rows.push(row);
}

const f = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : "-");
console.log(`canvas benchmark, median of ${runs} run(s); rendering: ${process.env.KORVI_RENDERING ?? "the program's choice"}`);
console.log("frame times in ms as p50 / p95 / max (p95 against the 50-atom session of the same run)");
for (const row of rows) {
  console.log(`\n${row.atoms} atoms (subtree dragged: ${row.dragCards} cards; fit-all zoom ${f(row.fitZoom, 2)})`);
  for (const scenario of ["pan", "drag", "zoom", "overview"]) {
    const s = row[scenario];
    console.log(`  ${scenario.padEnd(8)} ${f(s.p50)} / ${f(s.p95)} / ${f(s.max)}   x${f(s.p95Ratio, 2)}`);
  }
  console.log(`  first draw ${f(row.firstDraw)} ms (x${f(row.firstDrawRatio, 2)}); page start to drawn ${f(row.pageToDrawn)} ms`);
  console.log(`  web process peak ${f(row.memory)} MB (x${f(row.memoryRatio, 2)}); the bare page ${f(row.floor)} MB (x${f(row.floorRatio, 2)} of it)`);
}
