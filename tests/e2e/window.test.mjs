// The real window: its title and size, the page and its policy, the header row.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { hasDisplay, startKorvi, withScreenshot } from "./harness.mjs";

describe("main window", { skip: !hasDisplay && "needs DISPLAY (run under scripts/with-test-services.sh)" }, () => {
  let korvi;
  before(async () => {
    korvi = await startKorvi();
  });
  after(async () => {
    await korvi?.stop();
  });

  test("shows the built-in page titled Korvi at 1280 x 860", async () => {
    const { session } = korvi;
    await withScreenshot(session, "window title and size", async () => {
      assert.equal(await session.title(), "Korvi");
      const size = await session.execute("return [window.innerWidth, window.innerHeight, location.href];");
      assert.deepEqual(size, [1280, 860, "korvi://localhost/index.html"]);
    });
  });

  test("the page's content security policy blocks inline script", async () => {
    const { session } = korvi;
    await withScreenshot(session, "content security policy", async () => {
      const result = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        document.addEventListener("securitypolicyviolation",
          (e) => done({ blocked: e.violatedDirective, ran: window.__inlineRan === true }), { once: true });
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true;";
        document.head.appendChild(script);`);
      assert.deepEqual(result, { blocked: "script-src-elem", ran: false });
      // The policy is delivered with the page itself.
      const policy = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        fetch("/index.html").then((r) => done(r.headers.get("content-security-policy")), (e) => done(String(e)));`);
      assert.match(policy, /default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/=]+' /);
      assert.match(policy, /connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'$/);
    });
  });

  test("the header row shows its controls in order with their names", async () => {
    const { session } = korvi;
    await withScreenshot(session, "header row", async () => {
      const header = await session.execute(`
        return [...document.querySelectorAll(".header > *")].map(
          (e) => [e.textContent.trim(), e.getAttribute("aria-label") || e.getAttribute("title") || ""]);`);
      assert.deepEqual(header, [
        ["≡", "Toggle history"],
        ["+", "New session"],
        ["Korvi", ""],
        ["", "Search"],
        ["⚙", "Settings"],
        ["media", "Show media in atoms"],
      ]);
      const look = await session.execute(`
        const brand = getComputedStyle(document.querySelector(".brand"));
        const body = getComputedStyle(document.body);
        return [brand.textTransform, body.fontSize, body.fontFamily, body.backgroundColor];`);
      assert.deepEqual(look, ["uppercase", "14px", "Inter, sans-serif", "rgb(14, 14, 15)"]);
      const brand = await session.find(".brand");
      assert.equal(await session.text(brand), "KORVI");
    });
  });

  test("real clicks and keystrokes reach the page", async () => {
    const { session } = korvi;
    await withScreenshot(session, "input", async () => {
      const media = await session.find(".media-switch input");
      await session.click(media);
      assert.equal(await session.execute("return document.querySelector('.media-switch input').checked;"), true);
      await session.execute(`
        const field = document.createElement("input");
        field.id = "probe";
        document.querySelector(".workspace").appendChild(field);`);
      const field = await session.find("#probe");
      await session.type(field, "Ask <b>me</b> ✓");
      assert.equal(await session.execute("return document.getElementById('probe').value;"), "Ask <b>me</b> ✓");
    });
  });

  test("the light theme's colours apply when the page switches to it", async () => {
    const { session } = korvi;
    const colours = await session.execute(`
      const root = document.documentElement;
      root.dataset.theme = "light";
      const style = getComputedStyle(document.body);
      const result = [style.backgroundColor, style.color];
      root.dataset.theme = "dark";
      return result;`);
    assert.deepEqual(colours, ["rgb(245, 245, 247)", "rgb(26, 26, 30)"]);
  });
});
