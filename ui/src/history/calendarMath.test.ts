import { Api } from "@/lib/api";
import type { UsageRecord } from "@/lib/types";
import { FakeBackend } from "@/test/fakeBackend";
import {
  addDays,
  barValues,
  calendarRange,
  dayKey,
  dayUsage,
  dayUsageFromTotals,
  heatLevel,
  loadStart,
  monthFigures,
  monthText,
  streak,
  utcText,
  weekStart,
  type DayUsage,
} from "./calendarMath";
import { shareBars, shareGrid } from "./shareImage";

function record(date: Date, words = 10, durationMs = 1000): UsageRecord {
  return { createdAt: date.toISOString(), words, durationMs };
}

describe("days", () => {
  it("keys a time by its local day without padding", () => {
    expect(dayKey(new Date(2025, 4, 7, 13))).toBe("2025-4-7");
  });

  it("puts 23:59 and 00:01 on different days", () => {
    const days = dayUsage([record(new Date(2026, 2, 3, 23, 59)), record(new Date(2026, 2, 4, 0, 1))]);
    expect([...days.keys()]).toEqual(["2026-2-3", "2026-2-4"]);
  });

  // The back end writes "+00:00" and may leave out the fraction; the page's own texts end in "Z".
  function stored(date: Date): string {
    return date.toISOString().replace(".000Z", "+00:00").replace("Z", "+00:00");
  }

  it("adds up each local day once, whatever form the times are written in", () => {
    const midnight = new Date(2026, 2, 4);
    const records: UsageRecord[] = [
      { createdAt: stored(new Date(2026, 2, 3, 9)), words: 5, durationMs: 100 },
      { createdAt: stored(new Date(midnight.getTime() - 1)), words: 7, durationMs: 200 },
      { createdAt: stored(midnight), words: 11, durationMs: 300 },
      { createdAt: midnight.toISOString(), words: 13, durationMs: 400 },
      { createdAt: new Date(2026, 2, 4, 23, 59, 59).toISOString(), words: 17, durationMs: 500 },
      // Not a UTC text: read as a date.
      { createdAt: "2026-03-10T12:00:00+14:00", words: 19, durationMs: 600 },
    ];
    const days = dayUsage(records);
    expect(days.get("2026-2-3")).toEqual({ words: 12, dictations: 2, speechMs: 300, bars: [5, 7] });
    expect(days.get("2026-2-4")).toEqual({ words: 41, dictations: 3, speechMs: 1200, bars: [11, 13, 17] });
    expect(days.get(dayKey(new Date("2026-03-10T12:00:00+14:00")))).toEqual({ words: 19, dictations: 1, speechMs: 600, bars: [19] });
  });

  it("adds up 100,000 records of a year", () => {
    const start = new Date(2026, 0, 1).getTime();
    const records = Array.from({ length: 100_000 }, (_, i) => record(new Date(start + i * 315_000), 2, 10));
    const days = dayUsage(records);
    expect([...days.values()].reduce((sum, day) => sum + day.dictations, 0)).toBe(100_000);
    expect(days.get("2026-0-1")).toMatchObject({ dictations: 275, words: 550, speechMs: 2750 });
    expect(days.get("2026-0-1")!.bars).toHaveLength(20);
  });

  it("starts weeks on Monday", () => {
    expect(weekStart(new Date(2026, 11, 16, 15))).toEqual(new Date(2026, 11, 14));
    expect(weekStart(new Date(2026, 11, 13))).toEqual(new Date(2026, 11, 7));
  });

  it("writes times in UTC with milliseconds", () => {
    expect(utcText(new Date(Date.UTC(2026, 0, 2, 3, 4, 5)))).toBe("2026-01-02T03:04:05.000Z");
    expect(monthText(2026, 0)).toBe("2026-01");
  });
});

describe("heatLevel", () => {
  it.each([
    [0, 0], [1, 1], [299, 1], [300, 2], [899, 2], [900, 3], [1799, 3], [1800, 4],
  ])("%i words give level %i", (words, level) => {
    expect(heatLevel(words)).toBe(level);
  });
});

describe("barValues", () => {
  it("keeps up to 20 records as they are", () => {
    expect(barValues([3, 0, 7])).toEqual([3, 0, 7]);
  });

  it("sums 45 records into 20 buckets of 2 or 3", () => {
    const bars = barValues(Array(45).fill(1));
    expect(bars).toHaveLength(20);
    expect(new Set(bars)).toEqual(new Set([2, 3]));
    expect(bars.reduce((a, b) => a + b, 0)).toBe(45);
  });
});

describe("month figures", () => {
  it("has no saved time for 3,000 words in an hour", () => {
    const days = dayUsage([record(new Date(2026, 5, 3, 10), 3000, 3_600_000)]);
    const figures = monthFigures(days, 2026, 5);
    expect(figures).toMatchObject({ words: 3000, dictations: 1, spokenMinutes: 60, savedMinutes: 0 });
  });

  it("counts only the shown month", () => {
    const days = dayUsage([record(new Date(2026, 5, 30, 23), 5), record(new Date(2026, 6, 1, 1), 7)]);
    expect(monthFigures(days, 2026, 6).words).toBe(7);
  });

  it("counts the streak from today, or from yesterday when today has nothing", () => {
    const today = new Date(2026, 11, 16);
    const past = dayUsage([record(new Date(2026, 11, 15, 9)), record(new Date(2026, 11, 14, 9)), record(new Date(2026, 11, 12, 9))]);
    expect(streak(past, today)).toBe(2);
    const withToday = dayUsage([record(new Date(2026, 11, 16, 9)), record(new Date(2026, 11, 15, 9)), record(new Date(2026, 11, 14, 9))]);
    expect(streak(withToday, today)).toBe(3);
    expect(streak(dayUsage([]), today)).toBe(0);
  });

  it("loads from an older month's first week when it is shown", () => {
    const today = new Date(2026, 11, 16);
    expect(loadStart(today, 2026, 11)).toEqual(new Date(2025, 11, 15));
    expect(loadStart(today, 2024, 6)).toEqual(weekStart(new Date(2024, 6, 1)));
  });
});

describe("day totals from the back end", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  /** Everything the calendar shows that comes from the usage, for today and the shown month. */
  function shown(days: Map<string, DayUsage>, yearTotal: number, today: Date, year: number, month: number) {
    const heatStart = addDays(weekStart(today), -364);
    const heat = Array.from({ length: 371 }, (_, s) => {
      const day = days.get(dayKey(addDays(heatStart, s)));
      return day ? `${day.words}/${heatLevel(day.words)}` : "-";
    });
    const monthDays = Array.from({ length: 31 }, (_, d) => days.get(dayKey(new Date(year, month, d + 1))) ?? null);
    return { heat, yearTotal, figures: monthFigures(days, year, month), streak: streak(days, today), monthDays };
  }

  // Records around local and UTC midnights over 16 months, written as the back end stores them, a
  // few of them after today.
  function records(): UsageRecord[] {
    const out: UsageRecord[] = [];
    for (let d = 0, day = new Date(2022, 11, 20); day < new Date(2024, 3, 10); d++, day = addDays(day, 1)) {
      if (d % 5 === 3) continue; // gaps, so that streaks end
      const times = [day, new Date(day.getTime() + 12 * 3_600_000), new Date(addDays(day, 1).getTime() - 1)];
      times.push(new Date(Date.UTC(day.getFullYear(), day.getMonth(), day.getDate())));
      for (let i = 0; i < (d % 7) + 1; i++) times.push(new Date(day.getTime() + 3_600_000 * 2 + i * 60_000));
      times.sort((a, b) => a.getTime() - b.getTime());
      for (const [i, time] of times.entries())
        out.push({ createdAt: time.toISOString().replace(".000Z", "+00:00").replace("Z", "+00:00"), words: (d * 7 + i * 13) % 400, durationMs: 1000 + i });
    }
    return out;
  }

  it.each([
    ["Europe/Berlin", 2024, 2],
    ["Europe/Berlin", 2023, 9],
    ["America/New_York", 2024, 2],
    ["America/New_York", 2023, 0],
    ["Australia/Lord_Howe", 2024, 3],
    ["Asia/Kolkata", 2024, 3],
  ])("in %s with %i-%i shown, the figures are those of the records summed on the page", async (tz, year, month) => {
    process.env.TZ = tz;
    const today = new Date(2024, 3, 3);
    const usage = records();
    new FakeBackend({ usage }).install("main");
    const range = calendarRange(today, year, month);
    const answer = await Api.usageDays(range.bounds, range.detailFrom, range.detailTo);

    const from = loadStart(today, year, month).getTime();
    // As usage_since answers: from the first bound on, in the order of the stored texts.
    const loaded = usage.filter((record) => Date.parse(record.createdAt) >= from).sort((a, b) => (a.createdAt < b.createdAt ? -1 : 1));
    const old = dayUsage(loaded);
    const oldTotal = loaded.reduce((sum, record) => sum + record.words, 0);
    expect(shown(dayUsageFromTotals(range.start, answer), answer.words, today, year, month)).toEqual(shown(old, oldTotal, today, year, month));
  });
});

describe("share card geometry", () => {
  it.each([
    ["a 28-day month starting on Monday", 0, 28, 4, 117],
    ["a 31-day month starting on Sunday", 6, 31, 6, 74],
  ])("%s", (_case, lead, days, rows, height) => {
    const grid = shareGrid(lead, days);
    expect(grid.rows).toBe(rows);
    expect(grid.cellHeight).toBeCloseTo(height);
    expect(grid.columnX(6) + grid.cellWidth).toBeCloseTo(1004);
  });

  it("draws a zero as a bar as tall as it is wide", () => {
    const grid = shareGrid(0, 28);
    const [bar] = shareBars([0], 1, 76, 651, grid.cellWidth, grid.cellHeight);
    expect(bar.width).toBe(7);
    expect(bar.height).toBe(7);
  });

  it("narrows 20 bars to fit the cell", () => {
    const grid = shareGrid(0, 28);
    const bars = shareBars(Array(20).fill(5), 5, 76, 651, grid.cellWidth, grid.cellHeight);
    expect(bars[0].width).toBeCloseTo((856 / 7 - 28 - 76) / 20, 5);
    expect(bars[19].x + bars[19].width - bars[0].x).toBeCloseTo(856 / 7 - 28, 5);
  });
});
