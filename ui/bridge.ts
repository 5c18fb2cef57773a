// The page's typed client of the host's command bridge.
//
// invoke() calls a command of ui/bridge_protocol.ts by name with its arguments; it resolves
// with the command's result and rejects with the host's error text (a string). listen()
// subscribes to an event of that table and resolves with the function that ends the
// subscription. Both go through the scripts the host injects before the page's own. When
// the page is replaced (a reload), the host ends its calls and subscriptions: a new page
// starts with none.
import type { Commands, Events, Json } from "./bridge_protocol";

export type { Json };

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

export type CommandName = keyof Commands;
export type EventName = keyof Events;

export function invoke<C extends CommandName>(cmd: C, args: Commands[C]["args"]): Promise<Commands[C]["result"]> {
  return window.__korvi.invoke(cmd, args as Record<string, Json>) as Promise<Commands[C]["result"]>;
}

export type Unlisten = () => Promise<void>;

export async function listen<E extends EventName>(
  event: E,
  callback: (record: HostEvent<Events[E]>) => void,
): Promise<Unlisten> {
  const handler = window.__korviEvents.register(callback as (record: HostEvent<unknown>) => void);
  let eventId: number;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
  } catch (error) {
    window.__korviEvents.unregister(handler);
    throw error;
  }
  return async () => {
    window.__korviEvents.unregister(handler);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

// Calls a command for its effect alone. The core logs its own failures and publishes the
// state that results, so a view has nothing to do with the answer.
export function send<C extends CommandName>(cmd: C, args: Commands[C]["args"]): void {
  invoke(cmd, args).catch(() => {});
}
