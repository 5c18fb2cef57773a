// The browser extension end to end: the unpacked Chromium build loaded into Debian's
// Chromium (headless, through playwright-core), against the real program listening on the
// extension's fixed endpoint, 127.0.0.1:11420. The toolbar button is pressed with the
// DevTools command Extensions.triggerAction, which, like a person's click, grants the
// extension the tab it was pressed on. What reached the window is what its page received
// as the host event "korvi://extract".
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { chromium } from "playwright-core";
import { endpoint, startKorviForExtension } from "./extension_harness.mjs";
import { eventually, hasDisplay, korviBinary, readState, waitForState } from "./harness.mjs";

const extensionDir = process.env.KORVI_EXTENSION_DIR;
const chromiumBinary = "/usr/lib/chromium/chromium";
const extensionId = "pbpjjnfnaaibdpidlgneeoplecenkglp"; // fixed by the manifest's key

const article = {
  path: "/article",
  title: "Tide tables of the north coast",
  html:
    "<!doctype html><html><head><title>Tide tables of the north coast</title></head><body>" +
    "<h1>Tide tables</h1><p id='first'>High water at dawn, marker alpha.</p>" +
    "<p id='second'>Low water at noon, marker beta.</p></body></html>",
};
const pages = {
  [article.path]: article.html,
  "/large": `<!doctype html><title>Large page</title><p>${"x".repeat(3 * 1024 * 1024)}</p>`,
  "/elsewhere": "<!doctype html><title>Another site</title><p>An unrelated page.</p>",
};

function servePages() {
  const server = createServer((request, response) => {
    const page = pages[new URL(request.url, "http://127.0.0.1").pathname];
    response.writeHead(page ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    response.end(page ?? "");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const skip =
  (!hasDisplay && "needs DISPLAY") ||
  (!existsSync(chromiumBinary) && "needs Debian's chromium") ||
  (!extensionDir && "needs KORVI_EXTENSION_DIR");

describe("browser extension", { skip }, () => {
  let korvi, server, origin, context;
  const received = (count) => korvi.received(count);
  const token = () => korvi.token();

  async function worker() {
    return context.serviceWorkers()[0] ?? (await context.waitForEvent("serviceworker"));
  }

  // Each tab gets an address of its own, so its button is told apart from earlier tabs'.
  let tabs = 0;
  async function openTab(path) {
    const page = await context.newPage();
    await page.goto(`${origin}${path}?tab=${++tabs}`);
    await page.bringToFront();
    return page;
  }

  async function tabId(page) {
    return (await worker()).evaluate(
      async (url) => (await chrome.tabs.query({})).find((tab) => tab.url === url).id,
      page.url(),
    );
  }

  // What the toolbar button shows on this tab once the send has ended.
  async function button(page) {
    const id = await tabId(page);
    return eventually(async () => {
      const state = await (await worker()).evaluate(
        async (tabId) => ({
          badge: await chrome.action.getBadgeText({ tabId }),
          title: await chrome.action.getTitle({ tabId }),
        }),
        id,
      );
      return state.badge !== "" && state.badge !== "\u2026" ? state : null;
    }, "the button's result");
  }

  // Presses the toolbar button on the tab, as a person would. On a busy machine DevTools'
  // press can reach a tab the browser has not made the active one yet, which grants the
  // extension no access to it (a person's click always lands on the active tab): such a
  // press is made again, with the button cleared first so the next result is read.
  async function pressButton(page) {
    for (let attempt = 0; ; attempt++) {
      await page.bringToFront();
      const cdp = await context.browser().newBrowserCDPSession();
      const { targetInfos } = await cdp.send("Target.getTargets", { filter: [{ type: "tab" }] });
      const target = targetInfos.find((info) => info.url === page.url());
      await cdp.send("Extensions.triggerAction", { id: extensionId, targetId: target.targetId });
      await cdp.detach();
      const shown = await button(page);
      if (attempt >= 2 || shown.badge !== "!" || !shown.title.includes("Cannot access contents of the page")) return shown;
      await (await worker()).evaluate((tabId) => chrome.action.setBadgeText({ tabId, text: "" }), await tabId(page));
      await delay(200);
    }
  }

  // Pastes a token into the options page and saves it; answers the page's verdict.
  async function pasteToken(value) {
    const options = await context.newPage();
    await options.goto(`chrome-extension://${extensionId}/options.html`);
    // The page checks a stored token as it opens, writing it into the field: that check ends
    // before the paste, or the paste could be overwritten and its verdict mistaken.
    const stored = await (await worker()).evaluate(async () => (await chrome.storage.local.get("token")).token);
    if (stored) await eventually(() => options.textContent("#result"), "the stored token's check");
    await options.evaluate(() => (document.getElementById("result").textContent = ""));
    await options.fill("#token", value);
    await options.click("#save");
    const verdict = await eventually(() => options.textContent("#result"), "the options page's verdict");
    await options.close();
    return verdict;
  }

  before(async () => {
    korvi = await startKorviForExtension();
    server = await servePages();
    origin = `http://127.0.0.1:${server.address().port}`;
    context = await chromium.launchPersistentContext(join(korvi.scratch, "chromium"), {
      executablePath: chromiumBinary,
      headless: true,
      args: [
        `--disable-extensions-except=${extensionDir}`,
        `--load-extension=${extensionDir}`,
        "--enable-unsafe-extension-debugging",
      ],
    });
    assert.equal(new URL((await worker()).url()).host, extensionId);
  });

  after(async () => {
    await context?.close();
    server?.close();
    await korvi?.remove();
  });

  test("a first start opens the options page, which checks a pasted token with Korvi", async () => {
    await eventually(
      () => context.pages().some((page) => page.url() === `chrome-extension://${extensionId}/options.html`),
      "the options page",
    );
    assert.equal(
      await pasteToken("not a token"),
      "This is not a Korvi token: it has 33 characters, lower-case letters and digits with one underscore.",
    );
    assert.equal(await pasteToken(token()), "Saved. Korvi accepts this token.");
  });

  test("the button sends the tab's page, which reaches Korvi with its title and address", async (t) => {
    await pasteToken(token());
    const page = await openTab(article.path);
    assert.deepEqual(await pressButton(page), { badge: "OK", title: `Sent to Korvi: ${article.title}` });
    const [got, ...more] = await received(1);
    assert.equal(more.length, 0);
    assert.equal(got.source_url, page.url());
    assert.equal(got.source_title, article.title);
    assert.match(got.html, /^<!DOCTYPE html><html><head><title>Tide tables/);
    assert.match(got.html, /marker alpha.*marker beta/);

    await t.test("the page becomes a session with its title and address", async () => {
      // "Syntactic" in the window's popup; the demo session has atoms, so a new one is made.
      const { session } = korvi;
      await waitForState(session, "state.stores.app.extractPopupOpen.value", "the extract popup");
      assert.equal(await readState(session, "state.stores.app.extractTitle.value"), article.title);
      await session.click((await session.findAll(".extract-mode"))[0]);
      await waitForState(session, "!state.stores.app.isLoading.value && !state.stores.app.extractPopupOpen.value", "the extract");
      const env = { ...process.env, ...korvi.home.env };
      const row = await eventually(() => {
        const sessions = spawnSync(korviBinary, ["sessions"], { env, encoding: "utf8" });
        return sessions.stdout.split("\n").find((line) => line.endsWith(`\t${article.title}`));
      }, "the stored session");
      const exported = spawnSync(korviBinary, ["export", row.split("\t")[0]], { env, encoding: "utf8" });
      assert.equal(JSON.parse(exported.stdout).session.url, page.url());
    });

    await t.test("the selection entry sends only what is selected", async () => {
      await page.evaluate(() => {
        const range = document.createRange();
        range.selectNodeContents(document.getElementById("second"));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
      });
      // The entry the context menu calls, on the tab the button press granted.
      const outcome = await (await worker()).evaluate((id) => globalThis.korviSendTab(id, "selection"), await tabId(page));
      assert.deepEqual(outcome, { kind: "sent", title: article.title });
      const selection = (await received(2))[1];
      assert.equal(selection.html, "Low water at noon, marker beta.");
      assert.equal(selection.source_url, page.url());
    });
  });

  test("a page larger than Korvi takes is refused on the button and never sent", async () => {
    const before = (await received()).length;
    const page = await openTab("/large");
    const shown = await pressButton(page);
    assert.equal(shown.badge, "big");
    assert.match(shown.title, /^The page is too large for Korvi \(3\.0 MB; Korvi takes at most 2\.0 MB\)\.$/);
    await korvi.nothingMoreThan(before);
  });

  test("a page script on another origin cannot post to Korvi, even with the token", async () => {
    const before = (await received()).length;
    const page = await openTab("/elsewhere");
    const attempt = await page.evaluate(
      async ({ url, value }) => {
        try {
          const response = await fetch(url, {
            method: "POST",
            headers: { "content-type": "application/json", "x-korvi-token": value },
            body: JSON.stringify({ html: "<p>posted by a web page</p>" }),
          });
          return { status: response.status };
        } catch (error) {
          return { refused: String(error) };
        }
      },
      { url: `${endpoint}/extract`, value: token() },
    );
    assert.ok(attempt.refused || attempt.status >= 400, JSON.stringify(attempt));
    await korvi.nothingMoreThan(before);
  });

  test("a wrong token shows the refusal and sends nothing", async (t) => {
    const before = (await received()).length;
    const wrong = token().replace(/^./, (c) => (c === "a" ? "b" : "a"));
    const page = await openTab(article.path);
    await t.test("the options page says Korvi refused it", async () => {
      assert.equal(
        await pasteToken(wrong),
        "Saved, but Korvi refused this token. Copy it again from Korvi's settings or from \u201ckorvi token\u201d.",
      );
    });
    await (await worker()).evaluate((value) => chrome.storage.local.set({ token: value }), wrong);
    const shown = await pressButton(page);
    assert.equal(shown.badge, "key");
    assert.match(shown.title, /^Korvi refused the token\. Copy it from Korvi's settings, or run “korvi token”/);
    await korvi.nothingMoreThan(before);
    await pasteToken(token());
  });

  test("with Korvi closed the button says Korvi is not running", async () => {
    await korvi.stop();
    const page = await openTab(article.path);
    assert.deepEqual(await pressButton(page), { badge: "off", title: "Korvi is not running. Start Korvi and try again." });
  });
});
