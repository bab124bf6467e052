import { FakeBackend } from "@/test/fakeBackend";
import type { Stage } from "@/lib/types";
import { startOverlayPage } from "./page";

let backend: FakeBackend;
let stop: (() => void) | null = null;

const pill = () => document.querySelector<HTMLElement>("[data-slot=overlay-pill]")!;
const badge = () => document.querySelector<HTMLElement>("[data-slot=meter-badge]")!;
const canvas = () => pill().querySelector("canvas")!;
const html = document.documentElement;
const setStage = (stage: Stage, message: string | null = null) => backend.setStatus({ stage, message, code: null });

/** Starts the page in a fresh root; resolves once the back end's first answers are shown. */
async function open(model: ConstructorParameters<typeof FakeBackend>[0] = {}) {
  backend = new FakeBackend(model).install("overlay");
  const root = document.createElement("div");
  root.id = "root";
  document.body.replaceChildren(root);
  const page = startOverlayPage(root);
  stop = page.stop;
  await page.loaded;
}

beforeEach(() => {
  html.lang = "";
  html.className = "";
});

afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the overlay's page", () => {
  it("follows a run: counting time, a spinner, then done, in the page language", async () => {
    vi.useFakeTimers();
    await open({ settings: { ...new FakeBackend().model.settings, language: "en" } });
    expect(document.querySelector("[data-window=overlay]")).toBeInTheDocument();
    expect(pill().dataset.stage).toBe("idle");
    expect(badge()).toHaveTextContent(/^$/);
    expect(pill().className).toContain("border-border");
    expect(pill().className).toContain("transition-colors");

    setStage("recording");
    expect(pill().dataset.stage).toBe("recording");
    // The recording look appears at once, with no fade from the last run's colours.
    expect(pill().className).toContain("bg-signal");
    expect(pill().className).toContain("transition-none");
    expect(pill().className).not.toContain("transition-colors");
    expect(badge()).toHaveTextContent("0:00");
    vi.advanceTimersByTime(65_000);
    expect(badge()).toHaveTextContent("1:05");

    setStage("transcribing");
    expect(badge().querySelector("svg.animate-spin")).toBeInTheDocument();
    expect(pill().className).toContain("bg-card");
    expect(pill().className).toContain("transition-colors");
    expect(canvas().dataset.mode).toBe("reading");

    backend.model.settings = { ...backend.model.settings, language: "zh" };
    backend.emit("quorvane://data-changed", "settings");
    await vi.waitFor(() => expect(html.lang).toBe("zh-CN"));
    setStage("done");
    expect(badge()).toHaveTextContent("完成");
    expect(canvas().dataset.mode).toBe("settled");
  });

  it("starts the next recording at 0:00 and keeps no timer once a recording ends", async () => {
    vi.useFakeTimers();
    await open();
    expect(vi.getTimerCount()).toBe(0);
    setStage("recording");
    vi.advanceTimersByTime(10_000);
    expect(badge()).toHaveTextContent("0:10");
    // A repeated recording status goes on counting.
    setStage("recording");
    vi.advanceTimersByTime(1_000);
    expect(badge()).toHaveTextContent("0:11");
    expect(vi.getTimerCount()).toBe(1);
    setStage("done");
    expect(vi.getTimerCount()).toBe(0);
    setStage("recording");
    expect(badge()).toHaveTextContent("0:00");
    setStage("error");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("shows a failure with a destructive border and badge, but not the error text", async () => {
    await open({ systemLanguage: "en" });
    setStage("transcribing");
    setStage("error", "The provider said no.");
    expect(pill().className).toContain("border-destructive/50");
    expect(badge()).toHaveTextContent("failed");
    expect(badge().className).toContain("text-destructive");
    expect(badge().className).not.toContain("opacity-70");
    expect(document.body.textContent).not.toContain("The provider said no.");
    expect(canvas().dataset.mode).toBe("failed");
    setStage("idle");
    expect(badge()).toHaveTextContent(/^$/);
    expect(badge().className).toContain("opacity-70");
    expect(canvas().dataset.mode).toBe("rest");
  });

  it("shows the pill at rest before the back end answers, then the run the back end reports", async () => {
    backend = new FakeBackend({ status: { stage: "transcribing", message: null, code: null } }).install("overlay");
    const release = backend.hold("get_settings");
    const root = document.createElement("div");
    document.body.replaceChildren(root);
    stop = startOverlayPage(root).stop;
    expect(pill().dataset.stage).toBe("idle");
    release();
    await vi.waitFor(() => expect(pill().dataset.stage).toBe("transcribing"));
  });

  it("asks the back end only for what the pill shows and listens only to the run and the settings", async () => {
    await open();
    setStage("recording");
    backend.emit("quorvane://data-changed", "settings");
    backend.emit("quorvane://data-changed", "account");
    await vi.waitFor(() => expect(backend.callsOf("get_settings")).toHaveLength(2));
    expect(new Set(backend.calls.map((call) => call.command))).toEqual(new Set(["get_settings", "current_status", "system_language"]));
    for (const event of ["quorvane://status", "quorvane://level", "quorvane://data-changed"]) expect(backend.listenerCount(event)).toBe(1);
    expect(backend.listenerCount("quorvane://navigate")).toBe(0);
    stop!();
    stop = null;
    await vi.waitFor(() => expect(backend.listenerCount("quorvane://status")).toBe(0));
    expect(backend.listenerCount("quorvane://level") + backend.listenerCount("quorvane://data-changed")).toBe(0);
  });

  it.each([
    // settings' theme and language, the system's language -> dark?, document language, the failed badge
    ["dark", "system", "zh", true, "zh-CN", "失败"],
    ["light", "en", "zh", false, "en", "failed"],
    ["system", "zh", "en", false, "zh-CN", "失败"],
  ] as const)("takes theme %s and language %s (system %s) from the settings", async (theme, language, system, dark, tag, failed) => {
    await open({ settings: { ...new FakeBackend().model.settings, theme, language }, systemLanguage: system });
    expect(html.lang).toBe(tag);
    expect(html.classList.contains("dark")).toBe(dark);
    setStage("error");
    expect(badge()).toHaveTextContent(failed);
  });

  it("follows a change of theme and language made in the main window", async () => {
    await open({ settings: { ...new FakeBackend().model.settings, theme: "light", language: "en" } });
    setStage("done");
    expect(badge()).toHaveTextContent("done");
    backend.model.settings = { ...backend.model.settings, theme: "dark", language: "zh" };
    backend.emit("quorvane://data-changed", "settings");
    await vi.waitFor(() => expect(badge()).toHaveTextContent("完成"));
    expect(html.classList.contains("dark")).toBe(true);
    expect(html.lang).toBe("zh-CN");
  });
});

describe("the overlay's waveform", () => {
  interface Line {
    x: number;
    height: number;
  }

  /** Canvases that keep their bars (each draw clears the list), and frames the test runs itself. */
  function drawing() {
    const lines: Line[] = [];
    let from = 0;
    const context = {
      setTransform: () => {},
      clearRect: () => (lines.length = 0),
      beginPath: () => {},
      moveTo: (_x: number, y: number) => (from = y),
      lineTo: (x: number, y: number) => lines.push({ x, height: y - from }),
      stroke: () => {},
    };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as never);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(90);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(22);
    // The frames asked for and not called off, by their ids.
    const frames = new Map<number, FrameRequestCallback>();
    let nextFrame = 1;
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
      frames.set(nextFrame, callback);
      return nextFrame++;
    });
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => frames.delete(id));
    const runFrames = (count: number) => {
      for (let i = 0; i < count; i++) {
        const [id, callback] = frames.entries().next().value ?? [];
        if (!callback) return;
        frames.delete(id!);
        callback(performance.now());
      }
    };
    return { lines, frames, runFrames };
  }

  it("draws the level while recording and starts each recording blank", async () => {
    const { lines, frames, runFrames } = drawing();
    await open();
    // At rest: one flat row, drawn once.
    expect(lines).toHaveLength(30);
    expect(frames.size).toBe(0);

    setStage("recording");
    backend.emit("quorvane://level", 1);
    runFrames(5);
    // The first bar was drawn as the recording began, before any level came.
    expect(lines.map((line) => line.height)).toEqual([1, 20, 20, 20, 20, 20]);
    expect(frames.size).toBe(1);

    setStage("done");
    // The frozen waveform of the run, and no frames after it.
    expect(lines).toHaveLength(6);
    expect(frames.size).toBe(0);

    backend.emit("quorvane://level", 0);
    setStage("recording");
    expect(lines).toHaveLength(1);
    expect(lines[0].height).toBe(1);
  });

  it("moves only while recording or transcribing, and ends its frames when the page stops", async () => {
    const { frames, runFrames } = drawing();
    await open();
    for (const stage of ["recording", "transcribing", "error", "transcribing", "done", "idle", "transcribing"] as const) {
      setStage(stage);
      runFrames(2);
      expect(frames.size, stage).toBe(stage === "recording" || stage === "transcribing" ? 1 : 0);
    }
    stop!();
    stop = null;
    expect(frames.size).toBe(0);
  });
});
