// The extract endpoint as the real program starts it from its set-up hook: the token it
// stores on first start, and two copies on one port.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { eventually, extractToken, freePort, hasDisplay, postPage as post, startKorvi } from "./harness.mjs";

const tokenOf = (korvi) => extractToken(korvi.home);
const postPage = (port, token) => post(port, token, "<p>posted</p>");

describe("extract endpoint", { skip: !hasDisplay && "needs DISPLAY" }, () => {
  test("only the first copy serves the port; the second says so and runs on", async () => {
    const port = String(await freePort());
    const env = { KORVI_EXTRACT_PORT: port };
    const first = await startKorvi({ env });
    let second;
    try {
      const token = await eventually(() => tokenOf(first), "the first copy's token");
      assert.match(token, /^(?=[a-z0-9_]{33}$)[a-z0-9]*_[a-z0-9]*$/);
      assert.equal(await eventually(() => postPage(port, token), "the first copy to listen"), 200);

      second = await startKorvi({ env });
      const bindMessage = `[korvi] failed to bind port ${port}: Address already in use`;
      await eventually(() => second.stderr().includes(bindMessage), "the bind message");
      assert.equal(await second.session.title(), "Korvi");
      assert.ok(!first.stderr().includes("failed to bind"), first.stderr());
      assert.ok(!first.stderr().includes(token) && !second.stderr().includes(token));

      // Pages still reach the first copy, which checks them against its own token.
      assert.equal(await postPage(port, token), 200);
      assert.equal(await postPage(port, tokenOf(second)), 401);
    } finally {
      await Promise.all([first.stop(), second?.stop()]);
    }
  });
});
