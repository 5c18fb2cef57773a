// The bridge's protocol as the page sees it: every command the page may call, with its
// arguments and result, and every event the core sends, with its payload.
// Generated from ui/bridge_protocol.h by ui/tools/bridge_protocol_ts: do not edit. The
// build fails while the two differ; `cmake --build build --target bridge_protocol_update`
// writes this file anew.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Commands {
  "plugin:event|listen": {
    args: { event: string; target?: { [key: string]: Json } | null; handler: number };
    result: number;
  };
  "plugin:event|unlisten": {
    args: { event: string; eventId: number };
    result: null;
  };
  "plugin:opener|open_url": {
    args: { url: string; with?: string | null };
    result: null;
  };
  "plugin:window|set_fullscreen": {
    args: { fullscreen: boolean };
    result: null;
  };
  "plugin:window|is_fullscreen": {
    args: Record<string, never>;
    result: boolean;
  };
  "plugin:app|first_paint": {
    args: Record<string, never>;
    result: null;
  };
}

export interface Events {
  "korvi://fullscreen": boolean;
  "korvi://extract": { html: string; source_url: string | null; source_title: string | null };
}
