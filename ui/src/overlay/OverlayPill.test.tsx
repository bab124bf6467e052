import { act, render, screen } from "@testing-library/react";
import { WaveformCanvas } from "@/components/meter/Waveform";
import { initialStoreData, useAppStore } from "@/lib/store";
import type { Stage } from "@/lib/types";
import { OverlayPill } from "./OverlayPill";

beforeEach(() => {
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
});

afterEach(() => vi.useRealTimers());

const pill = () => document.querySelector<HTMLElement>("[data-slot=overlay-pill]")!;
const badge = () => document.querySelector<HTMLElement>("[data-slot=meter-badge]")!;
const setStage = (stage: Stage) => act(() => useAppStore.setState({ status: { stage, message: null, code: null } }));

describe("OverlayPill", () => {
  it("follows a run: counting time, a spinner, then done, in the page language", () => {
    vi.useFakeTimers();
    render(<OverlayPill />);
    expect(document.querySelector("[data-window=overlay]")).toBeInTheDocument();
    expect(badge()).toHaveTextContent(/^$/);
    expect(pill().className).toContain("border-border");

    setStage("recording");
    expect(pill().className).toContain("bg-signal");
    expect(badge()).toHaveTextContent("0:00");
    act(() => vi.advanceTimersByTime(65_000));
    expect(badge()).toHaveTextContent("1:05");

    setStage("transcribing");
    expect(badge().querySelector("svg.animate-spin")).toBeInTheDocument();
    expect(pill().className).toContain("bg-card");

    act(() => useAppStore.setState({ locale: "zh" }));
    setStage("done");
    expect(badge()).toHaveTextContent("完成");
  });

  it("starts the next recording at 0:00", () => {
    vi.useFakeTimers();
    render(<OverlayPill />);
    setStage("recording");
    act(() => vi.advanceTimersByTime(10_000));
    expect(badge()).toHaveTextContent("0:10");
    setStage("done");
    setStage("recording");
    expect(badge()).toHaveTextContent("0:00");
  });

  it("shows a failure with a destructive border and badge, but not the error text", () => {
    render(<OverlayPill />);
    setStage("transcribing");
    act(() => useAppStore.setState({ status: { stage: "error", message: "The provider said no.", code: null } }));
    expect(pill().className).toContain("border-destructive/50");
    expect(badge()).toHaveTextContent("failed");
    expect(badge().className).toContain("text-destructive");
    expect(screen.queryByText("The provider said no.")).toBeNull();
    expect(pill().querySelector("canvas")?.dataset.mode).toBe("failed");
  });
});

describe("WaveformCanvas", () => {
  interface Line {
    x: number;
    top: number;
    bottom: number;
    alpha: number;
    stroke: string;
  }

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

  function drawOnce(mode: "rest" | "failed" | "live", history: number[], level = 0, width = 30) {
    const lines: Line[] = [];
    const context = recordingContext(lines);
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as never);
    const clientWidth = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
    const clientHeight = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(22);
    const frame = vi.spyOn(window, "requestAnimationFrame").mockReturnValue(0);
    render(<WaveformCanvas history={history} level={level} height={22} mode={mode} />);
    const canvas = document.querySelector("canvas")!;
    const requestedFrame = frame.mock.calls.length > 0;
    [getContext, clientWidth, clientHeight, frame].forEach((spy) => spy.mockRestore());
    return { lines, canvas, requestedFrame };
  }

  it("draws a flat row of faint minimal bars at rest, once", () => {
    const { lines, requestedFrame } = drawOnce("rest", [0.9, 0.9]);
    expect(lines).toHaveLength(10);
    expect(lines.every((line) => line.bottom - line.top === 1 && line.alpha === 0.16)).toBe(true);
    expect(lines.at(-1)?.x).toBe(28.5);
    expect(requestedFrame).toBe(false);
  });

  it("draws a failed waveform in the fallback error colour from its frozen history", () => {
    const { lines } = drawOnce("failed", [1, 0]);
    expect(lines.map((line) => line.stroke)).toEqual(["#c0392b", "#c0392b"]);
    expect(lines[0].bottom - lines[0].top).toBe(20);
    expect(lines.map((line) => line.alpha)).toEqual([0.4, 0.4]);
  });

  it("appends the newest level while live and asks for the next frame, skipping bars left of the edge", () => {
    const history = new Array(12).fill(0.5);
    const { lines, requestedFrame, canvas } = drawOnce("live", history, 1, 20);
    expect(history).toHaveLength(8);
    expect(history.at(-1)).toBe(1);
    expect(lines.length).toBe(7);
    expect(lines.every((line) => line.x >= 0)).toBe(true);
    expect(requestedFrame).toBe(true);
    expect(canvas.width).toBe(20);
  });
});
