// Opening a media address in the user's browser: through the host's opener, which accepts
// web, mail and telephone addresses only and refuses the rest with its own text. When the
// host cannot open an address it accepts, the page's own window.open is the fallback, for
// web addresses only, so a refused address never reaches the web view.
import { invoke } from "./bridge";

export async function openLink(url: string): Promise<void> {
  try {
    await invoke("plugin:opener|open_url", { url });
  } catch (error) {
    if (typeof error === "string" && error.startsWith("Not allowed to open url")) return;
    if (/^https?:\/\//i.test(url)) window.open(url, "_blank", "noopener,noreferrer");
  }
}
