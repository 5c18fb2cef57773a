// The extension's side of Korvi's extract endpoint: the requests it sends and what each
// answer means to the user. Shared by the background script (sending pages) and the options
// page (checking a pasted token).

export const ENDPOINT = "http://127.0.0.1:11420";
export const TOKEN_HEADER = "x-korvi-token";
// The endpoint's body limit; a larger page is refused here, before it is sent.
export const BODY_LIMIT = 2_097_152;

export interface ExtractPayload {
  html: string;
  source_url: string | null;
  source_title: string | null;
}

export type Outcome =
  | { kind: "sent"; title: string }
  | { kind: "not-running" }
  | { kind: "no-token" }
  | { kind: "token-refused" }
  | { kind: "too-large"; detail: string }
  | { kind: "nothing-selected" }
  | { kind: "unreadable"; detail: string }
  | { kind: "failed"; detail: string };

export type TokenCheck =
  | { kind: "accepted" }
  | { kind: "not-running" }
  | { kind: "malformed" }
  | { kind: "token-refused" }
  | { kind: "failed"; detail: string };

// A Korvi token: 33 characters, lower-case letters and digits with one underscore.
export function isTokenForm(token: string): boolean {
  return /^[a-z0-9_]{33}$/.test(token) && token.split("_").length === 2;
}

function megabytes(bytes: number): string {
  return (bytes / 1_048_576).toFixed(1);
}

async function answerText(response: Response): Promise<string> {
  try {
    return (await response.text()).trim();
  } catch {
    return "";
  }
}

function statusLine(response: Response, text: string): string {
  return text ? `${response.status}: ${text}` : `${response.status}`;
}

// Posts one page. Never throws: every way it can end is an Outcome.
export async function sendPage(payload: ExtractPayload, token: string): Promise<Outcome> {
  const body = JSON.stringify(payload);
  const size = new TextEncoder().encode(body).length;
  if (size > BODY_LIMIT) {
    return {
      kind: "too-large",
      detail: `${megabytes(size)} MB; Korvi takes at most ${megabytes(BODY_LIMIT)} MB`,
    };
  }
  let response: Response;
  try {
    response = await fetch(`${ENDPOINT}/extract`, {
      method: "POST",
      headers: { "content-type": "application/json", [TOKEN_HEADER]: token },
      body,
      credentials: "omit",
    });
  } catch {
    return { kind: "not-running" };
  }
  const text = await answerText(response);
  if (response.status === 200) return { kind: "sent", title: payload.source_title ?? payload.source_url ?? "" };
  if (response.status === 401) return { kind: "token-refused" };
  if (response.status === 413) return { kind: "too-large", detail: text || "Korvi refused its size" };
  return { kind: "failed", detail: `Korvi answered ${statusLine(response, text)}` };
}

// Asks the endpoint whether it takes this token (GET /status: 204 yes, 401 no).
export async function checkToken(token: string): Promise<TokenCheck> {
  if (!isTokenForm(token)) return { kind: "malformed" };
  let response: Response;
  try {
    response = await fetch(`${ENDPOINT}/status`, {
      headers: { [TOKEN_HEADER]: token },
      credentials: "omit",
      cache: "no-store",
    });
  } catch {
    return { kind: "not-running" };
  }
  if (response.status === 204) return { kind: "accepted" };
  if (response.status === 401) return { kind: "token-refused" };
  return { kind: "failed", detail: `Korvi answered ${statusLine(response, await answerText(response))}` };
}

const GET_TOKEN =
  "Copy it from Korvi's settings, or run \u201ckorvi token\u201d in a terminal, and paste it into this extension's options.";

// What the toolbar button shows for an outcome: a short badge, its colour, and the tooltip.
export function describeOutcome(outcome: Outcome): { badge: string; color: string; title: string } {
  switch (outcome.kind) {
    case "sent":
      return { badge: "OK", color: "#1a7f37", title: `Sent to Korvi${outcome.title ? `: ${outcome.title}` : ""}` };
    case "not-running":
      return { badge: "off", color: "#6e7781", title: "Korvi is not running. Start Korvi and try again." };
    case "no-token":
      return { badge: "key", color: "#cf222e", title: `Korvi's token is not set. ${GET_TOKEN}` };
    case "token-refused":
      return { badge: "key", color: "#cf222e", title: `Korvi refused the token. ${GET_TOKEN}` };
    case "too-large":
      return { badge: "big", color: "#bf8700", title: `The page is too large for Korvi (${outcome.detail}).` };
    case "nothing-selected":
      return { badge: "", color: "#6e7781", title: "Nothing is selected on this page." };
    case "unreadable":
      return { badge: "!", color: "#cf222e", title: `This page cannot be sent: ${outcome.detail}` };
    case "failed":
      return { badge: "!", color: "#cf222e", title: `The page was not sent. ${outcome.detail}` };
  }
}

export function describeTokenCheck(check: TokenCheck): { ok: boolean; text: string } {
  switch (check.kind) {
    case "accepted":
      return { ok: true, text: "Saved. Korvi accepts this token." };
    case "not-running":
      return { ok: false, text: "Saved, but Korvi is not running, so the token could not be checked. Start Korvi and check again." };
    case "malformed":
      return { ok: false, text: "This is not a Korvi token: it has 33 characters, lower-case letters and digits with one underscore." };
    case "token-refused":
      return { ok: false, text: "Saved, but Korvi refused this token. Copy it again from Korvi's settings or from \u201ckorvi token\u201d." };
    case "failed":
      return { ok: false, text: `Saved, but the token could not be checked. ${check.detail}` };
  }
}
