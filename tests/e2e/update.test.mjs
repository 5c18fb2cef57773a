// The update dialog in the real window, against an update service of the test's own: an
// HTTPS server on 127.0.0.1 whose certificate authority is made here with the openssl
// tool and trusted by the program for that server only (KORVI_UPDATE_CA_FILE), packages
// signed with key pairs made here by the minisign tool (KORVI_UPDATE_PUBKEY), and an
// "AppImage" in the test's directory for the installation to replace (APPIMAGE).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { after, before, describe, test } from "node:test";
import {
  eventually,
  hasDisplay,
  keepScreenshot,
  makeHome,
  readState,
  startKorvi,
  waitForState,
  withScreenshot,
  writePreferences,
} from "./harness.mjs";

const CHECK_PATH = "/api/korvi/update-check";
const PACKAGE_PATH = "/Korvi-1.0.2-x86_64.AppImage";
const NOTES = "Faster imports.\nThe canvas keeps its zoom between sessions.";
const OLD_PROGRAM = "the old program\n";

const run = (program, args) => execFileSync(program, args, { stdio: ["ignore", "pipe", "pipe"] });

// An authority of its own and a certificate for 127.0.0.1 that it issued.
function makeCertificates(dir) {
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("openssl", ["req", "-x509", ...curve, "-days", "2", "-subj", "/CN=Korvi e2e test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    "-keyout", join(dir, "ca.key"), "-out", join(dir, "ca.pem")]);
  run("openssl", ["req", ...curve, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", join(dir, "server.key"), "-out", join(dir, "server.csr")]);
  run("openssl", ["x509", "-req", "-in", join(dir, "server.csr"), "-CA", join(dir, "ca.pem"),
    "-CAkey", join(dir, "ca.key"), "-set_serial", "1", "-days", "2", "-copy_extensions", "copy",
    "-out", join(dir, "server.pem")]);
}

// A minisign key pair in `dir`: the Base64 of its public-key file, and a signer that
// answers the Base64 of a file's signature file, as manifests carry it.
function makeKeys(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, "key.pub");
  const sec = join(dir, "key.sec");
  run("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec]);
  return {
    publicKey: readFileSync(pub).toString("base64"),
    sign(file) {
      run("minisign", ["-S", "-s", sec, "-m", file, "-x", `${file}.minisig`]);
      return readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

// The update service: `check` answers the check (a status and a manifest), `pkg` the
// package. A package can be held after its first half until release() is called, so the
// window can be looked at halfway through the download.
async function startUpdateServer(dir) {
  makeCertificates(dir);
  const requests = [];
  const state = { check: { status: 204 }, pkg: null };
  const server = createServer(
    { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
    async (request, response) => {
      requests.push({ path: request.url, headers: request.headers });
      response.on("finish", () => (requests.at(-1).answered = true));
      if (request.url === CHECK_PATH) {
        const { status, manifest } = state.check;
        response.writeHead(status, { "content-type": "application/json" });
        response.end(status === 204 ? undefined : JSON.stringify(manifest));
      } else if (request.url === PACKAGE_PATH && state.pkg) {
        const { bytes, hold } = state.pkg;
        response.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
        const half = bytes.length / 2;
        response.write(bytes.subarray(0, half));
        if (hold) await hold.next();
        response.end(bytes.subarray(half));
      } else {
        response.writeHead(404);
        response.end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  return {
    state,
    origin,
    caFile: join(dir, "ca.pem"),
    requests,
    packageRequests: () => requests.filter((r) => r.path === PACKAGE_PATH),
    stop: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Holds every download of a package at its half until release() lets that one go on.
function holdPoint() {
  const waiting = [];
  return {
    next: () => new Promise((resolve) => waiting.push(resolve)),
    held: () => waiting.length,
    release: () => waiting.shift()(),
  };
}

// The page's computed styles of the dialog's parts, as getComputedStyle reports them.
const looks = (session, parts) =>
  session.execute(
    `const out = {};
     for (const [selector, properties] of Object.entries(arguments[0])) {
       const element = document.querySelector(selector);
       if (!element) { out[selector] = null; continue; }
       const style = getComputedStyle(element);
       out[selector] = Object.fromEntries(properties.map((p) => [p, style[p]]));
     }
     return out;`,
    [parts],
  );
const rectOf = (session, selector) =>
  session.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`, [selector]);
const centreOf = async (session, selector) => {
  const r = await rectOf(session, selector);
  return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
};
const textOf = (session, selector) =>
  session.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, [selector]);
const panelShown = async (session) => (await session.findAll(".update-panel")).length === 1;
const offered = (session) => waitForState(session, "state.stores.app.availableUpdate.value !== null", "the update offer");

describe("the update dialog", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let dir;
  let server;
  let keys;
  let otherKeys;
  let bytes;
  let signature;
  let otherSignature;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "korvi-update-e2e-"));
    server = await startUpdateServer(dir);
    keys = makeKeys(join(dir, "keys"));
    otherKeys = makeKeys(join(dir, "other-keys"));
    bytes = Buffer.alloc(256 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) >> 3;
    writeFileSync(join(dir, "package"), bytes);
    signature = keys.sign(join(dir, "package"));
    otherSignature = otherKeys.sign(join(dir, "package"));
  });
  after(async () => {
    await server?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const manifest = (fields) => ({
    version: "1.0.2",
    notes: NOTES,
    pub_date: "2025-06-01T12:00:00Z",
    platforms: { "linux-x86_64": { url: `${server.origin}${PACKAGE_PATH}`, signature } },
    ...fields,
  });

  // A run of the program against the server, with an AppImage of its own to replace.
  async function startWithUpdates(name, { theme = "dark" } = {}) {
    const home = makeHome();
    writePreferences(home, { "korvi-theme": theme });
    const apps = join(home.root, "apps");
    mkdirSync(apps);
    const appImage = join(apps, "Korvi-x86_64.AppImage");
    writeFileSync(appImage, OLD_PROGRAM);
    chmodSync(appImage, 0o755);
    const korvi = await startKorvi({
      home,
      env: {
        KORVI_UPDATE_ENDPOINT: `${server.origin}${CHECK_PATH}`,
        KORVI_UPDATE_CA_FILE: server.caFile,
        KORVI_UPDATE_PUBKEY: keys.publicKey,
        APPIMAGE: appImage,
      },
    });
    return { ...korvi, name, apps, appImage };
  }

  async function withRun(name, options, body) {
    const korvi = await startWithUpdates(name, options);
    try {
      await withScreenshot(korvi.session, name, () => body(korvi));
    } finally {
      await korvi.stop();
    }
  }

  test("the offer: every element, size and text; a click on the panel stays, Later dismisses", async () => {
    server.state.check = { status: 200, manifest: manifest() };
    server.state.pkg = { bytes };
    const earlier = server.packageRequests().length;
    await withRun("update offer", {}, async ({ session }) => {
      await offered(session);
      await eventually(() => panelShown(session), "the dialog");
      const check = server.requests.find((r) => r.path === CHECK_PATH);
      assert.equal(check.headers["x-app-version"], "1.0.1");

      assert.equal(await session.text(await session.find(".update-title")), "UPDATE AVAILABLE");
      assert.equal(await textOf(session, ".update-close"), "×");
      assert.equal(await textOf(session, ".update-version"), "Version 1.0.2");
      assert.equal(await textOf(session, ".update-notes"), NOTES);
      assert.equal(await textOf(session, ".update-later"), "Later");
      assert.equal(await textOf(session, ".update-install"), "Install & Restart");
      assert.equal((await session.findAll(".update-status")).length, 0);
      assert.equal((await session.findAll(".update-track")).length, 0);

      const muted = "rgb(96, 96, 104)";
      const button = ["paddingTop", "paddingRight", "borderRadius", "fontSize", "fontWeight", "letterSpacing"];
      const seen = await looks(session, {
        ".update-layer": ["position", "backgroundColor", "zIndex", "alignItems", "justifyContent"],
        ".update-panel": ["width", "paddingTop", "paddingLeft", "borderTopWidth", "borderTopColor", "borderTopLeftRadius",
          "backgroundColor", "boxShadow", "rowGap"],
        ".update-title": ["fontSize", "fontWeight", "textTransform", "letterSpacing", "color"],
        ".update-close": ["fontSize", "color"],
        ".update-version": ["fontSize", "fontWeight", "color"],
        ".update-notes": ["fontSize", "lineHeight", "color"],
        ".update-actions": ["justifyContent", "columnGap", "marginTop"],
        ".update-later": [...button, "borderTopWidth", "borderTopColor", "backgroundColor", "color"],
        ".update-install": [...button, "backgroundColor", "color"],
      });
      const buttonLook = { paddingTop: "8px", paddingRight: "18px", borderRadius: "6px", fontSize: "12px", fontWeight: "600",
        letterSpacing: "0.36px" };
      assert.deepEqual(seen, {
        ".update-layer": { position: "fixed", backgroundColor: "rgba(0, 0, 0, 0.4)", zIndex: "150", alignItems: "center",
          justifyContent: "center" },
        ".update-panel": { width: "360px", paddingTop: "24px", paddingLeft: "24px", borderTopWidth: "1px",
          borderTopColor: "rgb(60, 60, 68)", borderTopLeftRadius: "10px", backgroundColor: "rgb(22, 22, 24)",
          boxShadow: "rgba(0, 0, 0, 0.4) 0px 20px 60px 0px", rowGap: "12px" },
        ".update-title": { fontSize: "12px", fontWeight: "700", textTransform: "uppercase", letterSpacing: "0.96px", color: muted },
        ".update-close": { fontSize: "20px", color: muted },
        ".update-version": { fontSize: "18px", fontWeight: "600", color: "rgb(232, 232, 234)" },
        ".update-notes": { fontSize: "13px", lineHeight: "19.5px", color: muted },
        ".update-actions": { justifyContent: "flex-end", columnGap: "8px", marginTop: "4px" },
        ".update-later": { ...buttonLook, borderTopWidth: "1px", borderTopColor: "rgb(60, 60, 68)",
          backgroundColor: "rgba(0, 0, 0, 0)", color: muted },
        ".update-install": { ...buttonLook, backgroundColor: "rgb(91, 106, 240)", color: "rgb(255, 255, 255)" },
      });
      // Above the other dialogs, below the extract popup; the panel centred in the window.
      const layers = await session.execute(`const root = getComputedStyle(document.documentElement);
        return ["--layer-dialog", "--layer-update", "--layer-extract"].map((name) => Number(root.getPropertyValue(name)));`);
      assert.ok(layers[0] < layers[1] && layers[1] < layers[2], String(layers));
      const panel = await rectOf(session, ".update-panel");
      const view = await session.execute("return [window.innerWidth, window.innerHeight];");
      assert.ok(Math.abs(panel.x + panel.width / 2 - view[0] / 2) <= 1, JSON.stringify(panel));
      assert.ok(Math.abs(panel.y + panel.height / 2 - view[1] / 2) <= 1, JSON.stringify(panel));
      // The two buttons at the right, 8 px apart, equally high.
      const later = await rectOf(session, ".update-later");
      const install = await rectOf(session, ".update-install");
      assert.equal(Math.round(install.x - (later.x + later.width)), 8);
      assert.equal(later.height, install.height);
      assert.equal(Math.round(panel.x + panel.width - 25 - (install.x + install.width)), 0);

      // Hovered: the close button in the danger colour, Later in the primary text colour,
      // the main button at 90% opacity.
      // (The view takes the pointer's move after the driver has answered it.)
      // On a busy machine a move can land before the view takes pointer events: the probe
      // moves again while it waits.
      const expectHovered = async (selector, property, expected) => {
        const centre = await centreOf(session, selector);
        const seenNow = async () => (await looks(session, { [selector]: [property] }))[selector][property];
        let nudge = 0;
        await eventually(async () => {
          nudge = 1 - nudge;  // a move to the very same point may send no event
          await session.moveTo(centre[0] + nudge, centre[1]);
          return (await seenNow()) === expected;
        }, `${selector} hovered`).catch(() => {});
        assert.equal(await seenNow(), expected, `${selector} hovered`);
      };
      await expectHovered(".update-close", "color", "rgb(224, 85, 85)");
      await expectHovered(".update-later", "color", "rgb(232, 232, 234)");
      await expectHovered(".update-install", "opacity", "0.9");
      await session.moveTo(5, 5);
      await keepScreenshot(session, "update-offer-dark");

      // A click on the panel itself is not one on the backdrop.
      await session.clickAt(...(await centreOf(session, ".update-version")));
      await delay(200);
      assert.equal(await panelShown(session), true);
      await session.click(await session.find(".update-later"));
      await waitForState(session, "state.stores.app.availableUpdate.value === null", "the offer dropped");
      await eventually(async () => !(await panelShown(session)), "the dialog gone");
      assert.equal(server.packageRequests().length, earlier);
    });
  });

  test("Install & Restart: the download's progress, nothing dismisses, then Restarting… over the AppImage", async () => {
    server.state.check = { status: 200, manifest: manifest() };
    const hold = holdPoint();
    server.state.pkg = { bytes, hold };
    await withRun("update install", { theme: "light" }, async ({ session, apps, appImage }) => {
      await offered(session);
      await eventually(() => panelShown(session), "the dialog");
      assert.equal(await session.execute("return document.documentElement.dataset.theme;"), "light");
      await keepScreenshot(session, "update-offer-light");

      await session.click(await session.find(".update-install"));
      await eventually(() => hold.held() === 1, "the download held at its half");
      await waitForState(session, "state.stores.updateDialog.progress.value === 50", "50% received");
      assert.equal(await textOf(session, ".update-status"), "Downloading…");
      assert.equal(await textOf(session, ".update-install"), "Installing…");
      assert.equal(await session.execute("return document.querySelector('.update-bar').style.width;"), "50%");
      const disabled = await session.execute(`return [".update-close", ".update-later", ".update-install"]
        .map((s) => { const e = document.querySelector(s); return [e.disabled, getComputedStyle(e).opacity]; });`);
      assert.deepEqual(disabled, [[true, "0.3"], [true, "0.4"], [true, "0.4"]]);
      const track = await looks(session, { ".update-track": ["height", "borderTopLeftRadius", "backgroundColor"],
        ".update-bar": ["backgroundColor", "transitionProperty", "transitionDuration", "transitionTimingFunction"] });
      assert.deepEqual(track, {
        ".update-track": { height: "4px", borderTopLeftRadius: "2px", backgroundColor: "rgb(216, 216, 222)" },
        ".update-bar": { backgroundColor: "rgb(74, 89, 224)", transitionProperty: "width", transitionDuration: "0.2s",
          transitionTimingFunction: "ease" },
      });
      await delay(300); // the bar's growth has ended
      await keepScreenshot(session, "update-progress-light");

      // Neither the backdrop nor the disabled buttons dismiss while installing.
      await session.clickAt(20, 400);
      await session.clickAt(...(await centreOf(session, ".update-close")));
      await session.clickAt(...(await centreOf(session, ".update-later")));
      await delay(200);
      assert.equal(await panelShown(session), true);
      assert.notEqual(await readState(session, "state.stores.app.availableUpdate.value"), null);

      hold.release();
      await waitForState(session, "state.stores.updateDialog.statusText.value === 'Restarting…'", "Restarting…");
      assert.equal(await readState(session, "state.stores.updateDialog.progress.value"), 100);
      await eventually(() => readFileSync(appImage).equals(bytes), "the AppImage replaced");
      assert.equal(statSync(appImage).mode & 0o777, 0o755);
      assert.deepEqual(readdirSync(apps), ["Korvi-x86_64.AppImage"]);
      assert.equal(await textOf(session, ".update-status"), "Restarting…");
      assert.equal(await session.execute("return document.querySelector('.update-bar').style.width;"), "100%");
      assert.equal(await textOf(session, ".update-install"), "Installing…");
      await delay(300);
      await keepScreenshot(session, "update-restarting-light");
      // It stays so: the installation is over, and nothing dismisses it.
      await session.clickAt(20, 400);
      await delay(200);
      assert.equal(await panelShown(session), true);
      assert.equal(await readState(session, "state.stores.updateDialog.installing.value"), true);
    });
  });

  test("a package signed by another key: Install failed. Try again., the buttons work again", async () => {
    const noNotes = manifest({ platforms: { "linux-x86_64": { url: `${server.origin}${PACKAGE_PATH}`, signature: otherSignature } } });
    delete noNotes.notes;
    server.state.check = { status: 200, manifest: noNotes };
    const hold = holdPoint();
    server.state.pkg = { bytes, hold };
    const earlier = server.packageRequests().length;
    await withRun("update failure", {}, async ({ session, apps, appImage, stderr }) => {
      await offered(session);
      await eventually(() => panelShown(session), "the dialog");
      assert.equal((await session.findAll(".update-notes")).length, 0, "no notes, no paragraph");

      const attempt = async (n) => {
        await session.click(await session.find(".update-install"));
        await eventually(() => hold.held() === 1, `attempt ${n} held at its half`);
        await waitForState(session, "state.stores.updateDialog.installing.value && state.stores.updateDialog.progress.value === 50");
        if (n === 1) {
          await delay(300);
          await keepScreenshot(session, "update-progress-dark");
        }
        hold.release();
        await waitForState(session, "state.stores.updateDialog.failed.value && !state.stores.updateDialog.installing.value",
          `attempt ${n} failed`);
      };
      await attempt(1);
      assert.equal(await textOf(session, ".update-status"), "Install failed. Try again.");
      assert.equal((await session.findAll(".update-track")).length, 0);
      assert.equal(await textOf(session, ".update-install"), "Install & Restart");
      const enabled = await session.execute(`return [".update-close", ".update-later", ".update-install"]
        .map((s) => document.querySelector(s).disabled);`);
      assert.deepEqual(enabled, [false, false, false]);
      assert.equal(readFileSync(appImage, "utf8"), OLD_PROGRAM);
      assert.deepEqual(readdirSync(apps), ["Korvi-x86_64.AppImage"]);
      await eventually(() => /\[korvi:update\] downloadAndInstall The signature was created with a different key/.test(stderr()),
        "the failure in the log");
      await keepScreenshot(session, "update-failed-dark");

      // The main button starts a new attempt; after it the backdrop dismisses.
      await attempt(2);
      assert.equal(server.packageRequests().length, earlier + 2);
      await session.clickAt(20, 400);
      await waitForState(session, "state.stores.app.availableUpdate.value === null", "dismissed by the backdrop");
      assert.equal(await panelShown(session), false);
    });
  });

  test("204 and an older version show no dialog", async () => {
    for (const [name, check] of [
      ["204", { status: 204 }],
      ["an older version", { status: 200, manifest: manifest({ version: "1.0.0" }) }],
    ]) {
      server.state.check = check;
      const answered = server.requests.filter((r) => r.path === CHECK_PATH).length;
      await withRun(`update ${name}`, {}, async ({ session }) => {
        await waitForState(session, "state.stores.app.started.value", "the start-up sequence");
        await eventually(() => {
          const checks = server.requests.filter((r) => r.path === CHECK_PATH);
          return checks.length === answered + 1 && checks.at(-1).answered;
        }, "the check answered");
        await delay(500); // the answer reaches the interface thread
        assert.equal(await readState(session, "state.stores.app.availableUpdate.value"), null, name);
        assert.equal(await panelShown(session), false, name);
      });
    }
  });
});
