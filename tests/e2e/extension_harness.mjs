// What the browser extension's tests share: the real program on the extension's fixed
// endpoint (127.0.0.1:11420), the token it made and what reached its window.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually, extractToken, makeHome, postPage, startKorvi } from "./harness.mjs";

// Records, in the window's page, every "korvi://extract" event it receives.
const recordPages = `
  const done = arguments[arguments.length - 1];
  window.__pages = [];
  const handler = window.__korviEvents.register((record) => window.__pages.push(record.payload));
  window.__korvi.invoke("plugin:event|listen", { event: "korvi://extract", target: { kind: "Any" }, handler })
    .then(() => done(true), (error) => done(String(error)));`;

export const endpoint = "http://127.0.0.1:11420";

// Starts the program on the extension's port with a home of its own; received() answers
// the pages that reached its window ({html, source_url, source_title}, in order), token()
// the token it made.
export async function startKorviForExtension() {
  const scratch = mkdtempSync(join(tmpdir(), "korvi-extension-"));
  const home = makeHome();
  const korvi = await startKorvi({ home, env: { KORVI_EXTRACT_PORT: "11420" } });
  assert.equal(await korvi.session.executeAsync(recordPages), true);
  const token = await eventually(() => extractToken(home), "the extract token");
  await eventually(
    () => postPage(11420, token, "<p>ready</p>"),
    "Korvi to listen on 127.0.0.1:11420 (is another copy of Korvi running?)",
  );
  assert.ok(!korvi.stderr().includes("failed to bind"), korvi.stderr());
  const received = async () => (await korvi.session.execute("return window.__pages;")).slice(1);
  await eventually(async () => (await korvi.session.execute("return window.__pages;")).length === 1, "the first page");
  let running = true;
  let sentinels = 0;
  return {
    session: korvi.session,
    home,
    scratch,
    token: () => token,
    // The pages that reached the window since it started, waiting until there are `count`.
    received: async (count = 0) => eventually(async () => {
      const pages = await received();
      return pages.length >= count && pages;
    }, `${count} pages in the window`),
    // Asserts that no page reached the window after the first `count`: a page posted now
    // arrives after any that were still on their way, and must be the only one.
    nothingMoreThan: async (count) => {
      const html = `<p>sentinel ${++sentinels}</p>`;
      assert.equal(await postPage(11420, token, html), 200);
      const pages = await eventually(async () => {
        const all = await received();
        return all.some((page) => page.html === html) && all;
      }, "the sentinel page");
      assert.deepEqual(pages.slice(count).map((page) => page.html), [html]);
      return count + 1;
    },
    // Ends the program (the home stays until remove()).
    stop: async () => {
      if (running) await korvi.stop();
      running = false;
    },
    remove: async () => {
      if (running) await korvi.stop();
      running = false;
      home.remove();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}
