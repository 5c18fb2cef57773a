// The options page: the token is pasted, saved and checked against the running Korvi at
// once (GET /status), and checked again whenever the page opens.
import { ENDPOINT, checkToken, describeTokenCheck, isTokenForm } from "./endpoint";

const form = document.getElementById("form") as HTMLFormElement;
const input = document.getElementById("token") as HTMLInputElement;
const save = document.getElementById("save") as HTMLButtonElement;
const show = document.getElementById("show") as HTMLInputElement;
const result = document.getElementById("result") as HTMLParagraphElement;

function say(ok: boolean, text: string): void {
  result.textContent = text;
  result.className = ok ? "ok" : "bad";
}

async function check(token: string): Promise<void> {
  save.disabled = true;
  try {
    const { ok, text } = describeTokenCheck(await checkToken(token));
    say(ok, text);
  } finally {
    save.disabled = false;
  }
}

// Firefox may leave the endpoint's host permission to the user. The request must be made
// while the click is being handled (no await before it); it answers at once when granted.
// Where the browser does not count the click as the user's (it refuses the request), what
// counts is whether the permission is held already.
function ensureHostPermission(): Promise<boolean> {
  if (!chrome.runtime.getURL("").startsWith("moz-extension:")) return Promise.resolve(true);
  const origins = [`${ENDPOINT}/*`];
  return chrome.permissions.request({ origins }).catch(() => chrome.permissions.contains({ origins }));
}

form.addEventListener("submit", (event) => {
  event.preventDefault();
  const token = input.value.trim();
  if (!isTokenForm(token)) {
    say(false, describeTokenCheck({ kind: "malformed" }).text);
    return;
  }
  const allowed = ensureHostPermission();
  void (async () => {
    if (!(await allowed)) {
      say(false, "Not saved: the extension needs your permission to reach Korvi on 127.0.0.1.");
      return;
    }
    await chrome.storage.local.set({ token });
    await check(token);
  })().catch((error: unknown) => say(false, `Not saved: ${error instanceof Error ? error.message : String(error)}`));
});

show.addEventListener("change", () => {
  input.type = show.checked ? "text" : "password";
});

void (async () => {
  const { token } = await chrome.storage.local.get("token");
  if (typeof token === "string" && token) {
    input.value = token;
    await check(token);
  }
})();
