// Helpers the panels' tests share: typing through real key events, reading what the program
// stored in its home (the database through the sqlite3 program, the session list through
// `korvi sessions`, the preference file), and waiting for a panel's transition to end.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { korviBinary, readState, waitForState } from "./harness.mjs";

export const Enter = "\uE007";
export const Backspace = "\uE003";

// Types `text` as real key events into whatever has the focus.
export function typeKeys(session, text) {
  const actions = [];
  for (const value of text) actions.push({ type: "keyDown", value }, { type: "keyUp", value });
  return session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

export function configDir(home) {
  return join(home.env.XDG_CONFIG_HOME, "com.korvi.app");
}

// Rows of a query on the program's database, as objects.
export function query(home, sql) {
  const out = execFileSync("sqlite3", ["-json", join(configDir(home), "korvi.db"), sql], { encoding: "utf8" });
  return out.trim() === "" ? [] : JSON.parse(out);
}

// What `korvi sessions --json` lists for this home.
export function storedSessions(home) {
  const out = execFileSync(korviBinary, ["sessions", "--json"], { env: { ...process.env, ...home.env }, encoding: "utf8" });
  return JSON.parse(out);
}

// The preference file's text, or "" before the program has written one.
export function preferenceText(home) {
  const file = join(configDir(home), "preferences.json");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

// The visible text of every element matching `css`, in order (read from the DOM: WebKit's
// driver reads no text from a line cut with an ellipsis).
export function texts(session, css) {
  return session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [css]);
}

// Clicks the first element matching `css`.
export async function clickOn(session, css) {
  await session.click(await session.find(css));
}

// Waits until the page's state holds `expression`, then until the transitions it started have
// ended, so a screenshot or a click meets the element where it stays.
export async function settled(session, expression, what) {
  await waitForState(session, expression, what);
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    // Two frames first: the view draws the new state and its transitions start.
    requestAnimationFrame(() => requestAnimationFrame(() =>
      Promise.all(document.getAnimations().map((a) => a.finished)).then(() => done(true), () => done(true))));`);
  return readState(session, expression);
}
