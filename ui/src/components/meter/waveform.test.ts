import {
  barCapacity,
  barHalfHeight,
  barOpacity,
  barX,
  formatElapsed,
  pushLevel,
  sweepX,
  waveformMode,
} from "./waveform";

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [59_900, "0:59"],
    [60_000, "1:00"],
    [65_000, "1:05"],
    [600_000, "10:00"],
    [760_000, "12:40"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe("waveform geometry", () => {
  it.each([
    ["recording", "live"],
    ["transcribing", "reading"],
    ["error", "failed"],
    ["done", "settled"],
    ["idle", "rest"],
    ["something new", "rest"],
  ])("stage %s draws in mode %s", (stage, mode) => {
    expect(waveformMode(stage)).toBe(mode);
  });

  it("keeps at least 8 bars of capacity and one bar every 3 px", () => {
    expect(barCapacity(0)).toBe(8);
    expect(barCapacity(23)).toBe(8);
    expect(barCapacity(296)).toBe(98);
  });

  it("draws a bar at level 0 one pixel tall and at level 1 almost the full height", () => {
    const h = 22;
    expect(barHalfHeight(0, h) * 2).toBe(1);
    expect(barHalfHeight(1, h)).toBe(h / 2 - 1);
  });

  it("places the newest bar at the right edge and older bars 3 px apart, off the left edge when too many", () => {
    expect(barX(9, 10, 20)).toBe(18.5);
    expect(barX(8, 10, 20)).toBe(15.5);
    expect(barX(0, 10, 20)).toBeLessThan(0);
  });

  it("keeps only the newest values and lifts quiet levels by the square root", () => {
    const history: number[] = [];
    for (let i = 0; i < 12; i++) pushLevel(history, i === 11 ? 0.25 : 0, 8);
    expect(history).toHaveLength(8);
    expect(history[7]).toBeCloseTo(0.575);
    pushLevel(history, 4, 8);
    expect(history[7]).toBe(1);
  });

  it("sweeps left to right in 1.6 s and back in the next 1.6 s", () => {
    expect(sweepX(0, 100)).toBe(0);
    expect(sweepX(800, 100)).toBeCloseTo(50);
    expect(sweepX(1599, 100)).toBeCloseTo(100, 0);
    expect(sweepX(1600 + 800, 100)).toBeCloseTo(50);
    expect(sweepX(3199, 100)).toBeCloseTo(0, 0);
  });

  it.each([
    ["live", 0, 10, 0, 0, 0.35],
    ["live", 5, 10, 0, 0, 0.675],
    ["reading", 0, 10, 50, 50, 0.95],
    ["reading", 0, 10, 200, 50, 0.45],
    ["rest", 3, 10, 0, 0, 0.16],
    ["failed", 3, 10, 0, 0, 0.4],
    ["settled", 3, 10, 0, 0, 0.4],
  ] as const)("mode %s bar %d of %d at x %d (sweep %d) has opacity %d", (mode, i, k, x, sweep, opacity) => {
    expect(barOpacity(mode, i, k, x, sweep)).toBeCloseTo(opacity);
  });
});
