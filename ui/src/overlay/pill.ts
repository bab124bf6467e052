// The overlay's pill, drawn with the document's own elements: the overlay's page loads no view library.
// It shows what the main window's recording meter shows (components/meter), from the same parts.
import { blankOnRecording, drawWaveform } from "@/components/meter/drawWaveform";
import { stageSurface } from "@/components/meter/stageSurface";
import { formatElapsed, waveformMode, type WaveformMode } from "@/components/meter/waveform";
import { stageTexts } from "@/lib/i18n/stage";
import type { PageLanguage } from "@/lib/i18n/types";
import type { Stage } from "@/lib/types";

const PILL_CLASSES =
  "flex h-[52px] w-full items-center rounded-full px-5 shadow-[0_10px_15px_-3px_rgb(0_0_0/0.1),0_4px_6px_-4px_rgb(0_0_0/0.1)]";
const WAVEFORM_HEIGHT = 22;
/** The elapsed time is read again this often while recording. */
const TICK_MS = 250;

const SVG = "http://www.w3.org/2000/svg";
// The spinner of the main window's views (lucide's "loader" icon), 16 px, turning once a second.
const SPINNER_PATHS = [
  "M12 2v4",
  "m16.2 7.8 2.9-2.9",
  "M18 12h4",
  "m16.2 16.2 2.9 2.9",
  "M12 18v4",
  "m4.9 19.1 2.9-2.9",
  "M2 12h4",
  "m4.9 4.9 2.9 2.9",
];

function spinner(): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  const attributes: Record<string, string> = {
    width: "16",
    height: "16",
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "2",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    "aria-hidden": "true",
    class: "animate-spin [animation-duration:1s]",
  };
  for (const [name, value] of Object.entries(attributes)) svg.setAttribute(name, value);
  for (const d of SPINNER_PATHS) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, slot?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  made.className = className;
  if (slot) made.dataset.slot = slot;
  return made;
}

/** The pill in `root`: it follows the run's stage and level it is told, in the language it is told. */
export class OverlayPill {
  private readonly pill: HTMLDivElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly badge: HTMLSpanElement;
  private stage: Stage | string = "idle";
  private language: PageLanguage;
  private level = 0;
  private readonly history: number[] = [];
  private mode: WaveformMode | null = null;
  private stopDrawing: () => void = () => {};
  private ticker = 0;
  private recordingSince = 0;

  constructor(root: HTMLElement, language: PageLanguage) {
    this.language = language;
    const frame = element("div", "flex h-full w-full items-center justify-center p-3");
    frame.dataset.window = "overlay";
    this.pill = element("div", "", "overlay-pill");
    const meter = element("div", "flex w-full items-center gap-3", "recording-meter");
    const box = element("div", "w-full min-w-0 flex-1");
    box.style.height = `${WAVEFORM_HEIGHT}px`;
    this.canvas = element("canvas", "block h-full w-full");
    this.canvas.setAttribute("aria-hidden", "true");
    this.badge = element("span", "", "meter-badge");
    box.append(this.canvas);
    meter.append(box, this.badge);
    this.pill.append(meter);
    frame.append(this.pill);
    root.replaceChildren(frame);
    this.show("idle");
  }

  /** Shows a run stage: colours, waveform mode and badge. */
  show(stage: Stage | string): void {
    const before = this.stage;
    this.stage = stage;
    this.pill.dataset.stage = stage;
    // A run's pill appears with the recording look at once: its window was hidden, so a fade would
    // start from the last run's colours.
    this.pill.className = `${PILL_CLASSES} ${stageSurface(stage, stage !== "recording")}`;

    const mode = waveformMode(stage);
    if (mode !== this.mode) {
      blankOnRecording(this.history, this.mode, mode);
      this.mode = mode;
      this.canvas.dataset.mode = mode;
      this.stopDrawing();
      this.stopDrawing = drawWaveform(this.canvas, {
        history: this.history,
        height: WAVEFORM_HEIGHT,
        mode,
        level: () => this.level,
      });
    }

    if (stage === "recording" && before !== "recording") {
      this.recordingSince = Date.now();
      this.ticker = window.setInterval(() => this.showBadge(), TICK_MS);
    } else if (stage !== "recording") {
      this.stopTicking();
    }
    this.showBadge();
  }

  /** The microphone's latest level, drawn at the live waveform's next frame. */
  setLevel(level: number): void {
    this.level = level;
  }

  setLanguage(language: PageLanguage): void {
    this.language = language;
    this.showBadge();
  }

  /** Ends the pill's timer and frames. */
  stop(): void {
    this.stopTicking();
    this.stopDrawing();
  }

  private stopTicking(): void {
    window.clearInterval(this.ticker);
    this.ticker = 0;
  }

  // The badge: the elapsed time while recording, a spinner while transcribing, then "done" or "failed".
  private showBadge(): void {
    const { badge, stage } = this;
    badge.className = `machine flex w-9 shrink-0 justify-center ${stage === "error" ? "text-destructive" : "opacity-70"}`;
    if (stage === "recording") badge.textContent = formatElapsed(Date.now() - this.recordingSince);
    else if (stage === "transcribing") {
      if (!badge.querySelector("svg")) badge.replaceChildren(spinner());
    } else if (stage === "done") badge.textContent = stageTexts[this.language].done;
    else if (stage === "error") badge.textContent = stageTexts[this.language].failed;
    else badge.textContent = "";
  }
}
