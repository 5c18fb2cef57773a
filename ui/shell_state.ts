// The shell's state as the page mirrors it: signals the header row reads. The core
// publishes the real values; until it does, these are the shell's initial values.
import { signal } from "@preact/signals";

export type ParserMode = "manual" | "ai" | "syntactic" | "semantic";

export const parserMode = signal<ParserMode>("manual");
export const includeNoise = signal(true);
export const showMedia = signal(false);
export const touchMode = signal(false);
export const canUndo = signal(false);
export const canRedo = signal(false);
export const fullscreen = signal(false);

export function parserModeLabel(mode: ParserMode, noise: boolean): string {
  switch (mode) {
    case "syntactic":
      return "syntactic";
    case "semantic":
      return noise ? "semantic · noise" : "semantic";
    case "ai":
      return "AI";
    default:
      return "";
  }
}
