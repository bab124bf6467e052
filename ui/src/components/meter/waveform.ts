// The waveform's arithmetic, apart from the canvas so that it can be checked without drawing.
import type { Stage } from "@/lib/types";

export type WaveformMode = "live" | "reading" | "failed" | "settled" | "rest";

/** Bars are drawn 3 px apart. */
export const BAR_SPACING = 3;
/** One sweep of the highlight across the waveform, in ms. */
export const SWEEP_MS = 1600;

export function waveformMode(stage: Stage | string): WaveformMode {
  switch (stage) {
    case "recording":
      return "live";
    case "transcribing":
      return "reading";
    case "error":
      return "failed";
    case "done":
      return "settled";
    default:
      return "rest";
  }
}

/** Whether a mode moves, so that it needs a frame after each frame. */
export function isMoving(mode: WaveformMode): boolean {
  return mode === "live" || mode === "reading";
}

/** How many bars fit a canvas this wide (never fewer than 8). */
export function barCapacity(width: number): number {
  return Math.max(8, Math.floor(width / BAR_SPACING));
}

/** The bar value of a level: quiet speech is lifted by the square root. */
export function barValue(level: number): number {
  return Math.min(1, Math.sqrt(Math.max(0, level)) * 1.15);
}

/** Appends the level's bar to the history in place and keeps only the newest `capacity` values. */
export function pushLevel(history: number[], level: number, capacity: number): void {
  history.push(barValue(level));
  if (history.length > capacity) history.splice(0, history.length - capacity);
}

function ease(p: number): number {
  return (1 - Math.cos(Math.PI * p)) / 2;
}

/** The x of the reading highlight `elapsed` ms after the mode began: left to right, then back. */
export function sweepX(elapsed: number, width: number): number {
  const x = Math.max(0, elapsed) / SWEEP_MS;
  const period = Math.floor(x);
  const p = ease(x - period);
  return (period % 2 === 0 ? p : 1 - p) * width;
}

/** The x of value i of k, newest at the right edge. */
export function barX(i: number, k: number, width: number): number {
  return width - (k - i) * BAR_SPACING + 1.5;
}

/** Half the height of a bar of the value on a canvas this tall. */
export function barHalfHeight(value: number, height: number): number {
  return Math.max(0.5, value * (height / 2 - 1));
}

export function barOpacity(mode: WaveformMode, i: number, k: number, x: number, sweep: number): number {
  switch (mode) {
    case "live":
      return 0.35 + (0.65 * i) / k;
    case "reading":
      return 0.45 + 0.5 * Math.max(0, 1 - Math.abs(x - sweep) / 60);
    case "rest":
      return 0.16;
    default:
      return 0.4;
  }
}

/** m:ss, whole seconds rounded down: 0:00, 1:05, 12:40. */
export function formatElapsed(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
