// The page's typed client of the host's command bridge.
//
// invoke() calls a host command by name with one object of named arguments; it resolves
// with the command's JSON result and rejects with the host's error text (a string).
// listen() subscribes to a host event and resolves with the function that ends the
// subscription. Both go through the scripts the host injects before the page's own.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface HostBridge {
  readonly os: string;
  readonly scheme: string;
  invoke(cmd: string, args?: Record<string, Json>): Promise<unknown>;
}

interface HostEvents {
  register(callback: (record: HostEvent<unknown>) => void): number;
  unregister(id: number): void;
}

declare global {
  interface Window {
    readonly __korvi: HostBridge;
    readonly __korviEvents: HostEvents;
  }
}

export function invoke<T = unknown>(cmd: string, args: Record<string, Json> = {}): Promise<T> {
  return window.__korvi.invoke(cmd, args) as Promise<T>;
}

export type Unlisten = () => Promise<void>;

export async function listen<T>(event: string, callback: (record: HostEvent<T>) => void): Promise<Unlisten> {
  const handler = window.__korviEvents.register(callback as (record: HostEvent<unknown>) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler });
  } catch (error) {
    window.__korviEvents.unregister(handler);
    throw error;
  }
  return async () => {
    window.__korviEvents.unregister(handler);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
