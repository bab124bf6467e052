import { useEffect, useRef } from "react";
import type { Stage } from "@/lib/types";
import { cn } from "@/lib/utils";
import {
  barCapacity,
  barHalfHeight,
  barOpacity,
  barX,
  isMoving,
  pushLevel,
  sweepX,
  waveformMode,
  type WaveformMode,
} from "./waveform";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(REDUCED_MOTION).matches;
}

function token(style: CSSStyleDeclaration, name: string, fallback: string): string {
  return style.getPropertyValue(name).trim() || fallback;
}

export interface WaveformCanvasProps {
  history: number[];
  level: number;
  height: number;
  mode: WaveformMode;
}

/** The drawing surface: one loop per mode, bound to the display's frame rate while something moves. */
export function WaveformCanvas({ history, level, height, mode }: WaveformCanvasProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  // Read through a reference so that the 60 ms level events do not restart the loop.
  const levelRef = useRef(level);
  levelRef.current = level;

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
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
      if (mode === "live") pushLevel(history, levelRef.current, n);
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
  }, [history, height, mode]);

  return <canvas ref={canvasRef} data-mode={mode} aria-hidden className="block h-full w-full" />;
}

export interface WaveformProps {
  stage: Stage;
  level: number;
  className?: string;
  compact?: boolean;
  height?: number;
}

/** A full-width waveform of the microphone level that follows the run stage. */
export function Waveform({ stage, level, className, compact = false, height }: WaveformProps) {
  const boxHeight = height ?? (compact ? 14 : 40);
  const historyRef = useRef<number[]>([]);
  const mode = waveformMode(stage);
  const lastMode = useRef<WaveformMode | null>(null);
  // Each recording starts with a blank waveform.
  if (mode === "live" && lastMode.current !== "live") historyRef.current.length = 0;
  lastMode.current = mode;
  return (
    <div className={cn("w-full", className)} style={{ height: boxHeight }}>
      <WaveformCanvas history={historyRef.current} level={level} height={boxHeight} mode={mode} />
    </div>
  );
}
