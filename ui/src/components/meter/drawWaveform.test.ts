import { drawWaveform } from "./drawWaveform";
import type { WaveformMode } from "./waveform";

interface Line {
  x: number;
  top: number;
  bottom: number;
  alpha: number;
  stroke: string;
}

/** A 2D context that keeps the bars drawn on it. */
function recordingContext(lines: Line[]) {
  let from = { x: 0, y: 0 };
  const context = {
    globalAlpha: 1,
    strokeStyle: "",
    lineWidth: 0,
    lineCap: "",
    setTransform: vi.fn(),
    clearRect: vi.fn(),
    beginPath: vi.fn(),
    moveTo: (x: number, y: number) => (from = { x, y }),
    lineTo: (_x: number, y: number) => lines.push({ x: from.x, top: from.y, bottom: y, alpha: context.globalAlpha, stroke: context.strokeStyle }),
    stroke: vi.fn(),
  };
  return context;
}

const reducedMotion = (reduce: boolean) =>
  vi.spyOn(window, "matchMedia").mockImplementation((query) => ({ matches: reduce && query.includes("reduce") }) as MediaQueryList);

/** A canvas `width` px wide and 22 px tall whose frames the test runs itself. */
function setUp(width: number) {
  const lines: Line[] = [];
  const canvas = document.createElement("canvas");
  vi.spyOn(canvas, "getContext").mockReturnValue(recordingContext(lines) as never);
  vi.spyOn(canvas, "clientWidth", "get").mockReturnValue(width);
  vi.spyOn(canvas, "clientHeight", "get").mockReturnValue(22);
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  const cancel = vi.spyOn(window, "cancelAnimationFrame");
  return { lines, canvas, frames, cancel };
}

afterEach(() => vi.restoreAllMocks());

describe("drawWaveform", () => {
  const draw = (canvas: HTMLCanvasElement, mode: WaveformMode, history: number[], level = 0) =>
    drawWaveform(canvas, { history, height: 22, mode, level: () => level });

  it("draws a flat row of faint minimal bars at rest, once", () => {
    const { lines, canvas, frames } = setUp(30);
    draw(canvas, "rest", [0.9, 0.9]);
    expect(lines).toHaveLength(10);
    expect(lines.every((line) => line.bottom - line.top === 1 && line.alpha === 0.16)).toBe(true);
    expect(lines.at(-1)?.x).toBe(28.5);
    expect(frames).toHaveLength(0);
  });

  it("draws a failed waveform in the fallback error colour from its frozen history", () => {
    const { lines, canvas, frames } = setUp(30);
    draw(canvas, "failed", [1, 0]);
    expect(lines.map((line) => line.stroke)).toEqual(["#c0392b", "#c0392b"]);
    expect(lines[0].bottom - lines[0].top).toBe(20);
    expect(lines.map((line) => line.alpha)).toEqual([0.4, 0.4]);
    expect(frames).toHaveLength(0);
  });

  it("appends the newest level while live and asks for the next frame, skipping bars left of the edge", () => {
    const { lines, canvas, frames } = setUp(20);
    const history = new Array(12).fill(0.5);
    draw(canvas, "live", history, 1);
    expect(history).toHaveLength(8);
    expect(history.at(-1)).toBe(1);
    expect(lines.length).toBe(7);
    expect(lines.every((line) => line.x >= 0)).toBe(true);
    expect(frames).toHaveLength(1);
    expect(canvas.width).toBe(20);
  });

  it("reads the latest level at each frame and stops its frames when told", () => {
    const { canvas, frames, cancel } = setUp(30);
    const history: number[] = [];
    let level = 0;
    const stop = drawWaveform(canvas, { history, height: 22, mode: "live", level: () => level });
    level = 1;
    frames.shift()!(performance.now());
    expect(history).toEqual([0, 1]);
    expect(frames).toHaveLength(1);
    stop();
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it("moves the reading highlight across the bars from frame to frame", () => {
    const { lines, canvas, frames } = setUp(300);
    draw(canvas, "reading", new Array(100).fill(0.5));
    const brightest = () => lines.reduce((best, line) => (line.alpha > best.alpha ? line : best)).x;
    const first = brightest();
    lines.length = 0;
    frames.shift()!(performance.now() + 800);
    expect(first).toBeLessThan(30);
    expect(brightest()).toBeGreaterThan(100);
  });

  it.each(["live", "reading"] as const)("draws %s once, without frames, when motion is reduced", (mode) => {
    reducedMotion(true);
    const { lines, canvas, frames } = setUp(30);
    draw(canvas, mode, [0.5, 0.5]);
    expect(lines.length).toBeGreaterThan(0);
    expect(frames).toHaveLength(0);
  });

  it("draws nothing and asks for no frame without a 2D context", () => {
    const canvas = document.createElement("canvas");
    const frame = vi.spyOn(window, "requestAnimationFrame");
    draw(canvas, "live", [])();
    expect(frame).not.toHaveBeenCalled();
  });
});
