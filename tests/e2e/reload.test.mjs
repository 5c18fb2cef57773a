// A reload of the page (the view keeps running, the document is replaced): the new page
// numbers its event callbacks from 1 again, so the host must forget the old page's
// subscriptions, or events reach the new page twice, or at the wrong callback.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { eventually, extractToken, freePort, hasDisplay, postPage, startKorvi, waitForPage, withScreenshot } from "./harness.mjs";

// Subscribes a recording callback to the extension's pages: {handler, id}.
const subscribe = `
  const done = arguments[arguments.length - 1];
  window.__pages = [];
  const handler = window.__korviEvents.register((record) => window.__pages.push(record));
  window.__korvi.invoke("plugin:event|listen", { event: "korvi://extract", target: { kind: "Any" }, handler })
    .then((id) => done({ handler, id }), (error) => done({ error: String(error) }));`;

describe("page reload", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  let korvi;
  let port;
  before(async () => {
    port = String(await freePort());
    korvi = await startKorvi({ env: { KORVI_EXTRACT_PORT: port } });
  });
  after(async () => {
    await korvi?.stop();
  });

  test("events reach only the new page's subscription, once each", async () => {
    const { session, home } = korvi;
    await withScreenshot(session, "reload", async () => {
      const token = await eventually(() => extractToken(home), "the extract token");
      const before = await session.executeAsync(subscribe);
      assert.equal(typeof before.id, "number", JSON.stringify(before));

      await session.refresh();
      await waitForPage(session);
      const after = await session.executeAsync(subscribe);
      // The same callback number as on the old page: a stale subscription would hit it.
      assert.equal(after.handler, before.handler);

      assert.equal(await eventually(() => postPage(port, token, "<p>one</p>"), "the endpoint"), 200);
      assert.equal(await postPage(port, token, "<p>two</p>"), 200);
      const pages = await eventually(async () => {
        const seen = await session.execute("return window.__pages;");
        return seen.some((record) => record.payload.html === "<p>two</p>") && seen;
      }, "the second page");
      assert.deepEqual(
        pages,
        ["<p>one</p>", "<p>two</p>"].map((html) => ({
          event: "korvi://extract",
          id: after.id,
          payload: { html, source_title: null, source_url: null },
        })),
      );
    });
  });
});
