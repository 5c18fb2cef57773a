// Builds the browser extension for Chromium and Firefox from this one source folder:
//   node extension/build.mjs --version X.Y.Z --icons DIR --out DIR
// writes OUT/chromium and OUT/firefox, each an unpacked extension ready to load. The two
// differ only in their manifests: Chromium runs the background as a service worker and gets
// the fixed key (so its id is the same wherever it is loaded); Firefox runs it as an event
// page and gets its add-on id.
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const source = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({ options: { version: { type: "string" }, icons: { type: "string" }, out: { type: "string" } } });
if (!values.version || !values.icons || !values.out) {
  console.error("usage: node build.mjs --version X.Y.Z --icons DIR --out DIR");
  process.exit(2);
}

// The public half of the key that fixes the Chromium id pbpjjnfnaaibdpidlgneeoplecenkglp.
const chromiumKey =
  "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAxjF4fC2JU3LghkAcedhSThasqeDCWPlKD1k/pXC86kS7YthDLyqzS55Uzyxy0I8ahPEh9FZQ6l4+rOHklkN8Yv9C4RVEwGWXWCDp5bvHzxojIf0AsSJMPW82FrVE6sq6m6R2z+oWk15+nnQbaf+xdYIK2xFy0QClMKaFtjuEe/XdF1vbCDjHPCHFfl4Bwf1SY8a9unrGYUPNoCODnxus4jA4ZqxjkyosdlQq4i7XRXt/s5+I2TUuNvsPDz+ubCg85MqEXICiSHjxpUeAYZ80mxfXKKQFaAZ3tEHVlH/IXqbLBx7zRZnX7drWDIQOnTe9KQAJNBfC7ivznyMJtaUklQIDAQAB";

const browsers = {
  chromium: { background: { service_worker: "background.js" }, key: chromiumKey },
  firefox: {
    background: { scripts: ["background.js"] },
    browser_specific_settings: {
      gecko: {
        id: "browser-extension@korvi.app",
        strict_min_version: "128.0",
        data_collection_permissions: { required: ["none"] },
      },
    },
  },
};

const manifest = JSON.parse(readFileSync(join(source, "manifest.json"), "utf8"));
for (const [browser, specific] of Object.entries(browsers)) {
  const out = join(values.out, browser);
  rmSync(out, { recursive: true, force: true });
  mkdirSync(join(out, "icons"), { recursive: true });
  await build({
    entryPoints: [join(source, "background.ts"), join(source, "options.ts")],
    outdir: out,
    bundle: true,
    format: "iife",
    target: "es2022",
    minify: false,
    logLevel: "warning",
  });
  for (const file of ["options.html", "options.css"]) copyFileSync(join(source, file), join(out, file));
  for (const size of [16, 32, 48, 128]) {
    copyFileSync(join(values.icons, `${size}x${size}`, "com.korvi.app.png"), join(out, "icons", `${size}.png`));
  }
  writeFileSync(join(out, "manifest.json"), JSON.stringify({ ...manifest, version: values.version, ...specific }, null, 2) + "\n");
}
