// The extension's background: the toolbar button and the two context-menu entries read the
// current tab (the whole document, or the selection) and post it to Korvi; the outcome is
// shown on that tab's button (badge and tooltip) until the next send. Runs as Chromium's
// service worker and as Firefox's background script; it keeps no state of its own between
// events, since either may be stopped when idle.
import { type ExtractPayload, type Outcome, describeOutcome, sendPage } from "./endpoint";

type What = "page" | "selection";

const MENU_PAGE = "send-page";
const MENU_SELECTION = "send-selection";

// Runs inside the tab, so it must not use anything from this file's scope.
function capture(what: What): ExtractPayload | null {
  let html: string;
  if (what === "selection") {
    const selection = window.getSelection();
    const holder = document.createElement("div");
    if (selection && !selection.isCollapsed) {
      for (let i = 0; i < selection.rangeCount; i++) holder.appendChild(selection.getRangeAt(i).cloneContents());
    } else {
      // Text selected inside a text field is not part of the document's selection.
      const field = document.activeElement;
      if (!(field instanceof HTMLTextAreaElement || field instanceof HTMLInputElement)) return null;
      const { selectionStart: start, selectionEnd: end } = field;
      if (start === null || end === null || start === end) return null;
      const paragraph = document.createElement("p");
      paragraph.textContent = field.value.slice(start, end);
      holder.appendChild(paragraph);
    }
    html = holder.innerHTML;
    if (html.trim() === "") return null;
  } else {
    const doctype = document.doctype ? `<!DOCTYPE ${document.doctype.name}>` : "";
    html = doctype + document.documentElement.outerHTML;
  }
  return { html, source_url: location.href, source_title: document.title || null };
}

async function showOutcome(tabId: number, outcome: Outcome): Promise<void> {
  const { badge, color, title } = describeOutcome(outcome);
  await chrome.action.setBadgeBackgroundColor({ tabId, color });
  await chrome.action.setBadgeText({ tabId, text: badge });
  await chrome.action.setTitle({ tabId, title });
}

async function storedToken(): Promise<string> {
  const { token } = await chrome.storage.local.get("token");
  return typeof token === "string" ? token : "";
}

async function readTab(tabId: number, what: What): Promise<ExtractPayload | null> {
  const [result] = await chrome.scripting.executeScript({ target: { tabId }, func: capture, args: [what] });
  return (result?.result as ExtractPayload | null | undefined) ?? null;
}

// Reads and sends one tab; the outcome is shown on its button and returned (for tests).
export async function sendTab(tabId: number, what: What): Promise<Outcome> {
  await chrome.action.setBadgeText({ tabId, text: "\u2026" });
  const outcome = await attempt(tabId, what);
  await showOutcome(tabId, outcome);
  if (outcome.kind === "no-token" || outcome.kind === "token-refused") await chrome.runtime.openOptionsPage();
  return outcome;
}

async function attempt(tabId: number, what: What): Promise<Outcome> {
  const token = await storedToken();
  if (!token) return { kind: "no-token" };
  let payload: ExtractPayload | null;
  try {
    payload = await readTab(tabId, what);
  } catch (error) {
    return { kind: "unreadable", detail: error instanceof Error ? error.message : String(error) };
  }
  if (!payload) return what === "selection" ? { kind: "nothing-selected" } : { kind: "unreadable", detail: "it has no document" };
  return sendPage(payload, token);
}

function report(error: unknown): void {
  console.error("Korvi:", error);
}

chrome.runtime.onInstalled.addListener(async ({ reason }) => {
  chrome.contextMenus.removeAll(() => {
    chrome.contextMenus.create({
      id: MENU_PAGE,
      title: "Send page to Korvi",
      contexts: ["page", "frame", "selection", "link", "image", "editable"],
    });
    chrome.contextMenus.create({ id: MENU_SELECTION, title: "Send selection to Korvi", contexts: ["selection", "editable"] });
  });
  if (reason === "install" && !(await storedToken())) await chrome.runtime.openOptionsPage();
});

chrome.action.onClicked.addListener((tab) => {
  if (tab.id !== undefined) sendTab(tab.id, "page").catch(report);
});

chrome.contextMenus.onClicked.addListener((info, tab) => {
  if (tab?.id === undefined) return;
  sendTab(tab.id, info.menuItemId === MENU_SELECTION ? "selection" : "page").catch(report);
});

// Tests reach the same entry point the button and the menu use.
(globalThis as { korviSendTab?: typeof sendTab }).korviSendTab = sendTab;
