// The usage calendar in the app's own view, with the days summed by the back end: every figure it
// shows is the one the page gets by summing the raw records itself, in a time zone with summer time.
// The test runs in the same zone as the app, so the records' local days here are the page's.
process.env.TZ = "Europe/Berlin";

import { addDays, dayKey, dayUsage, heatLevel, loadStart, monthFigures, streak, weekStart, type DayUsage } from "@/history/calendarMath";
import { dayHeading } from "@/history/takeFormat";
import { formatNumber } from "@/lib/formatters";
import { Messages } from "@/lib/i18n";
import type { UsageRecord } from "@/lib/types";
import { App, button, onFailureShowApp, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

const today = new Date(new Date().getFullYear(), new Date().getMonth(), new Date().getDate());

// Records on 420 local days up to tomorrow: at local midnight, the last millisecond of the day, at
// noon and at UTC midnight, some days skipped; as the back end stores times.
const records: UsageRecord[] = [];
for (let d = 0, day = addDays(today, -418); day <= addDays(today, 1); d++, day = addDays(day, 1)) {
  if (d % 6 === 4) continue;
  const times = [day, new Date(day.getTime() + 12 * 3_600_000), new Date(addDays(day, 1).getTime() - 1)];
  times.push(new Date(Date.UTC(day.getFullYear(), day.getMonth(), day.getDate())));
  times.forEach((time, i) =>
    records.push({ createdAt: time.toISOString().replace(".000Z", "+00:00").replace("Z", "+00:00"), words: (d * 37 + i * 101) % 700, durationMs: 20_000 + i * 7_000 }),
  );
}
const sql = records
  .map((r, i) => `INSERT INTO usage (id, created_at, words, duration_ms) VALUES ('u${i}', '${r.createdAt}', ${r.words}, ${r.durationMs});`)
  .join("\n");

beforeAll(async () => {
  app = await App.start({ settings: { language: "en" }, sql });
});

afterAll(async () => {
  await app?.quit();
});

interface Shown {
  monthWords: string;
  stats: string[];
  yearTotal: string;
  heat: string[];
  dayWords: string[];
  /** Each active day's bars: their heights in px, as drawn. */
  bars: number[][];
}

/** What the summed records give, as the calendar writes it. */
function expected(year: number, month: number): Shown {
  const from = loadStart(today, year, month).getTime();
  const loaded = records.filter((r) => Date.parse(r.createdAt) >= from).sort((a, b) => (a.createdAt < b.createdAt ? -1 : 1));
  const days: Map<string, DayUsage> = dayUsage(loaded);
  const figures = monthFigures(days, year, month);
  const number = (n: number) => formatNumber(n, "en");
  const hm = (minutes: number): [number, number] => [Math.floor(minutes / 60), minutes % 60];
  const stats = [`${t.calendar.spoken(...hm(figures.spokenMinutes))}${t.calendar.spokenLabel}`];
  if (figures.savedMinutes > 0) stats.push(`${t.calendar.saved(...hm(figures.savedMinutes))}${t.calendar.savedLabel}`);
  stats.push(`${t.calendar.dictations(number(figures.dictations))}${t.calendar.dictationsLabel}`);
  stats.push(`${t.calendar.streak(streak(days, today))}${t.calendar.streakLabel}`);
  const heatStart = addDays(weekStart(today), -364);
  const heat: string[] = [];
  for (let s = 0; s < 371; s++) {
    const date = addDays(heatStart, s);
    if (date > today) continue;
    const words = days.get(dayKey(date))?.words ?? 0;
    heat.push(`${heatLevel(words)} ${dayHeading(date, t, "en", today).name} · ${t.calendar.dayWords(number(words))}`);
  }
  const monthDays: [Date, DayUsage][] = [];
  for (let d = new Date(year, month, 1); d.getMonth() === month; d = addDays(d, 1)) {
    const usage = days.get(dayKey(d));
    if (usage) monthDays.push([d, usage]);
  }
  const longest = Math.max(1, ...monthDays.flatMap(([, usage]) => usage.bars));
  const shownDays = monthDays.filter(([d]) => d <= today);
  const dayWords = shownDays.map(([d, usage]) => `${d.getDate()} ${t.calendar.dayWords(number(usage.words))}`);
  // The bars as drawn: their heights, which follow each value against the month's longest.
  const bars = shownDays.map(([, usage]) => usage.bars.map((v) => Math.max(4, Math.sqrt(v / longest) * 34)));
  return {
    monthWords: number(figures.words),
    stats,
    yearTotal: t.calendar.yearTotal(number(loaded.reduce((sum, r) => sum + r.words, 0))),
    heat,
    dayWords,
    bars,
  };
}

const readShown = `
  const calendar = document.querySelector("[data-slot=usage-calendar]");
  const card = calendar.querySelector("section");
  const year = calendar.querySelectorAll("section")[1];
  return {
    monthWords: card.querySelector("[data-slot=month-words]").textContent,
    stats: [...card.querySelectorAll(".flex-wrap > div")].map((item) => item.textContent),
    yearTotal: year.querySelector("span").textContent,
    heat: [...year.querySelectorAll("[data-level]")].map((cell) => cell.dataset.level + " " + cell.getAttribute("aria-label")),
    dayWords: [...calendar.querySelectorAll("[data-slot=month-grid] button")]
      .filter((day) => day.querySelector("[data-slot=day-bars]"))
      .map((day) => day.dataset.day + " " + day.querySelector("span > span + span").textContent),
    bars: [...calendar.querySelectorAll("[data-slot=month-grid] button [data-slot=day-bars]")]
      .map((bars) => [...bars.children].map((bar) => parseFloat(bar.style.height))),
  };`;

test("the calendar shows the figures of the records summed per local day, in this month and one across summer time's end", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, t.app.history)).click();
  await (await button(driver, t.calendar.calendar)).click();
  // The calendar is drawn once its first totals are there.
  await waitForPage(driver, `return document.querySelector("[data-slot=usage-calendar] [data-slot=month-grid]") !== null`, "the calendar");

  // This month, then back to the last October, which holds the change from summer time.
  const months: [number, number][] = [[today.getFullYear(), today.getMonth()]];
  const october = today.getMonth() >= 9 ? new Date(today.getFullYear(), 9, 1) : new Date(today.getFullYear() - 1, 9, 1);
  months.push([october.getFullYear(), october.getMonth()]);
  for (const [year, month] of months) {
    while (true) {
      const shown = new Date(year, month, 1).toLocaleDateString("en", { year: "numeric", month: "long" });
      const title = await driver.executeScript<string>(`return document.querySelector("[data-slot=usage-calendar] button[aria-label='${t.calendar.pickMonth}']").textContent`);
      if (title === shown) break;
      await (await button(driver, t.calendar.previous)).click();
    }
    const want = expected(year, month);
    await waitForPage(driver, `return document.querySelector("[data-slot=month-words]").textContent === ${JSON.stringify(want.monthWords)} && document.querySelectorAll("[data-slot=month-grid] button [data-slot=day-bars] > span").length > 0`, `the figures of ${year}-${month + 1}`);
    const shown = await driver.executeScript<Shown>(readShown);
    // The heights as the style sheet keeps them, to a thousandth of a pixel.
    expect({ ...shown, bars: [] }).toEqual({ ...want, bars: [] });
    expect(shown.bars.map((day) => day.length)).toEqual(want.bars.map((day) => day.length));
    shown.bars.forEach((day, i) => day.forEach((height, j) => expect(height).toBeCloseTo(want.bars[i][j], 3)));
  }
});
