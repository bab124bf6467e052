// The waveform on a canvas, apart from any view: the main window's React views and the overlay's
// plain page draw it with the same code.
import {
  barCapacity,
  barHalfHeight,
  barOpacity,
  barX,
  isMoving,
  pushLevel,
  sweepX,
  type WaveformMode,
} from "./waveform";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(REDUCED_MOTION).matches;
}

function token(style: CSSStyleDeclaration, name: string, fallback: string): string {
  return style.getPropertyValue(name).trim() || fallback;
}

export interface WaveformDrawing {
  /** The bars drawn so far, newest last; a live waveform appends to it. */
  history: number[];
  /** The canvas's height when it has none of its own yet. */
  height: number;
  mode: WaveformMode;
  /** The latest level, read at each frame. */
  level: () => number;
}

/**
 * Draws the waveform now and then, while its mode moves (and motion is not reduced), at each of the
 * display's frames; the answer stops the frames.
 */
export function drawWaveform(canvas: HTMLCanvasElement, { history, height, mode, level }: WaveformDrawing): () => void {
  const context = canvas.getContext("2d");
  if (!context) return () => {};
  const started = performance.now();
  const animate = isMoving(mode) && !reducedMotion();
  let frame = 0;

  const draw = (now: number) => {
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight || height;
    const backingWidth = Math.round(w * ratio);
    const backingHeight = Math.round(h * ratio);
    if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
      canvas.width = backingWidth;
      canvas.height = backingHeight;
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, w, h);

    const style = getComputedStyle(canvas);
    const ink = token(style, "--signal-ink", "#1f1d17");
    const plain = token(style, "--foreground", "#2b2b33");
    const failed = token(style, "--destructive", "#c0392b");

    const n = barCapacity(w);
    if (mode === "live") pushLevel(history, level(), n);
    const values = mode === "rest" ? new Array<number>(n).fill(0) : history;
    const sweep = mode === "reading" ? sweepX(now - started, w) : 0;

    context.strokeStyle = mode === "failed" ? failed : mode === "live" ? ink : plain;
    context.lineWidth = 1.5;
    context.lineCap = "round";
    const k = values.length;
    for (let i = 0; i < k; i++) {
      const x = barX(i, k, w);
      if (x < 0) continue;
      const half = barHalfHeight(values[i], h);
      context.globalAlpha = barOpacity(mode, i, k, x, sweep);
      context.beginPath();
      context.moveTo(x, h / 2 - half);
      context.lineTo(x, h / 2 + half);
      context.stroke();
    }
    context.globalAlpha = 1;
    if (animate) frame = requestAnimationFrame(draw);
  };

  draw(started);
  return () => cancelAnimationFrame(frame);
}

/** Each recording starts with a blank waveform: the history empties as the mode turns live. */
export function blankOnRecording(history: number[], lastMode: WaveformMode | null, mode: WaveformMode): void {
  if (mode === "live" && lastMode !== "live") history.length = 0;
}
