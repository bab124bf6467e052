import { useEffect, useRef } from "react";
import type { Stage } from "@/lib/types";
import { cn } from "@/lib/utils";
import { blankOnRecording, drawWaveform } from "./drawWaveform";
import { waveformMode, type WaveformMode } from "./waveform";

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
    if (!canvas) return;
    return drawWaveform(canvas, { history, height, mode, level: () => levelRef.current });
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
  blankOnRecording(historyRef.current, lastMode.current, mode);
  lastMode.current = mode;
  return (
    <div className={cn("w-full", className)} style={{ height: boxHeight }}>
      <WaveformCanvas history={historyRef.current} level={level} height={boxHeight} mode={mode} />
    </div>
  );
}
