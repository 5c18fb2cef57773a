// A small W3C WebDriver client: just the commands the end-to-end tests use.
// Every failure of the driver becomes an Error carrying the driver's own message.

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The WebDriver codes of the keys the tests press that have no character of their own.
export const Key = { Control: "\uE009", Shift: "\uE008", Enter: "\uE007", Escape: "\uE00C", F1: "\uE031" };

export class Session {
  constructor(baseUrl, id) {
    this.baseUrl = baseUrl;
    this.id = id;
  }

  static async create(baseUrl, capabilities) {
    const value = await request(baseUrl, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(baseUrl, value.sessionId);
  }

  command(method, path, body) {
    return request(this.baseUrl, method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.command("GET", "/title");
  }

  async find(css) {
    const value = await this.command("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT];
  }

  async findAll(css) {
    const value = await this.command("POST", "/elements", { using: "css selector", value: css });
    return value.map((element) => element[ELEMENT]);
  }

  click(element) {
    return this.command("POST", `/element/${element}/click`, {});
  }

  text(element) {
    return this.command("GET", `/element/${element}/text`);
  }

  attribute(element, name) {
    return this.command("GET", `/element/${element}/attribute/${encodeURIComponent(name)}`);
  }

  type(element, text) {
    return this.command("POST", `/element/${element}/value`, { text });
  }

  // Presses `keys` together as real key events, in order, and releases them in reverse: a
  // chord such as (Key.Control, "z"), or a single key.
  press(...keys) {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    return this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  }

  // A real click of the primary button at (x, y) of the viewport.
  clickAt(x, y) {
    return this.pointer([
      { type: "pointerMove", x, y, duration: 0, origin: "viewport" },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ]);
  }

  // Moves the mouse to (x, y) of the viewport, as for a hover.
  moveTo(x, y) {
    return this.pointer([{ type: "pointerMove", x, y, duration: 0, origin: "viewport" }]);
  }

  pointer(actions) {
    return this.command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
    });
  }

  // Performs W3C input action sequences: `sources` as the actions endpoint takes them.
  perform(sources) {
    return this.command("POST", "/actions", { actions: sources });
  }

  // A real drag of the primary button along `points` (viewport coordinates, the press at the
  // first), `stepMs` apart, by a pointer of `pointerType`; with `keys` (such as Key.Shift)
  // held from before the press to after the release.
  drag(points, { pointerType = "mouse", stepMs = 16, keys = [] } = {}) {
    const [first, ...rest] = points;
    const moves = rest.map(({ x, y }) => ({ type: "pointerMove", x, y, duration: stepMs, origin: "viewport" }));
    const pointer = [
      ...keys.map(() => ({ type: "pause", duration: 0 })),
      { type: "pointerMove", x: first.x, y: first.y, duration: 0, origin: "viewport" },
      { type: "pointerDown", button: 0 },
      ...moves,
      { type: "pointerUp", button: 0 },
    ];
    const sources = [{ type: "pointer", id: "mouse", parameters: { pointerType }, actions: pointer }];
    if (keys.length > 0) {
      const pauses = pointer.slice(keys.length).map(() => ({ type: "pause", duration: 0 }));
      sources.push({
        type: "key",
        id: "keyboard",
        actions: [
          ...keys.map((value) => ({ type: "keyDown", value })),
          ...pauses,
          ...[...keys].reverse().map((value) => ({ type: "keyUp", value })),
        ],
      });
    }
    return this.perform(sources);
  }

  // Runs `script` (a function body) in the page; `arguments` holds `args`.
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // Like execute, but the script ends by calling arguments[arguments.length - 1](result).
  executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }

  // Reloads the page, as the browser's Reload would.
  refresh() {
    return this.command("POST", "/refresh", {});
  }

  windowRect() {
    return this.command("GET", "/window/rect");
  }

  screenshot() {
    return this.command("GET", "/screenshot");
  }

  async close() {
    await request(this.baseUrl, "DELETE", `/session/${this.id}`);
  }
}

async function request(baseUrl, method, path, body) {
  const response = await fetch(baseUrl + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${path}: HTTP ${response.status}: ${text}`);
  }
  if (!response.ok) {
    const value = parsed.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${value.error}: ${value.message}`);
  }
  return parsed.value;
}
