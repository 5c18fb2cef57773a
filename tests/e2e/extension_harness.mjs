// What the browser extension's tests share: the real program on the extension's fixed
// endpoint (127.0.0.1:11420), the token it made, what reached its window, and the list of
// parts that wait for work not on main yet.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually, makeHome, startKorvi } from "./harness.mjs";

export const endpoint = "http://127.0.0.1:11420";

// Each part of a test that waits for work not on main is marked as a todo with its reason,
// so it runs and reports but does not fail the suite. Empty a reason once its work lands.
export const pending = {
  // GET /status, with which the options page checks a pasted token (issue 21's endpoint work).
  statusRoute: "GET /status has not landed on the endpoint yet",
  // The rule that refuses callers whose Origin is a web page (issue 21, point 4).
  originRule: "the endpoint does not refuse web-page origins yet",
  // The shell's extract flow, which turns a received page into a session (issue 13).
  extractFlow: "the window does not turn received pages into sessions yet",
};
export function markPending(t, reason) {
  if (reason) t.todo(reason);
}

// Starts the program on the extension's port with a home of its own; received() lists the
// pages that reached its window (KORVI_REPORT_EXTRACT), token() is the token it made.
export async function startKorviForExtension() {
  const scratch = mkdtempSync(join(tmpdir(), "korvi-extension-"));
  const reportFile = join(scratch, "received.jsonl");
  const home = makeHome();
  const korvi = await startKorvi({ home, env: { KORVI_EXTRACT_PORT: "11420", KORVI_REPORT_EXTRACT: reportFile } });
  await eventually(
    () => fetch(`${endpoint}/extract`, { method: "POST" }).then(() => true, () => false),
    "Korvi to listen on 127.0.0.1:11420 (is another copy of Korvi running?)",
  );
  assert.ok(!korvi.stderr().includes("failed to bind"), korvi.stderr());
  let running = true;
  return {
    home,
    scratch,
    received: () =>
      existsSync(reportFile)
        ? readFileSync(reportFile, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line))
        : [],
    token: () => readFileSync(join(home.env.XDG_CONFIG_HOME, "com.korvi.app", "extract-token"), "utf8").trim(),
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
