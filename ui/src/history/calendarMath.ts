// Pure arithmetic of the usage calendar: local day keys, weeks from Monday, heat levels, bar values,
// the month's figures and the streak. All grouping is by local time.
import type { UsageDays, UsageRecord } from "@/lib/types";

export const DAY_MS = 86_400_000;
/** Typing speed the "saved over typing" figure compares with, in words per minute. */
export const TYPING_WORDS_PER_MINUTE = 50;
export const MAX_BARS = 20;

/** The local calendar day of a time: year, month from 0, day, without padding (2025-4-7). */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
}

export function localMidnight(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** Calendar-day arithmetic that stays at local midnight across daylight-saving changes. */
export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

/** Weekday counted from Monday = 0. */
export function mondayIndex(date: Date): number {
  return (date.getDay() + 6) % 7;
}

/** The Monday on or before a date, at local midnight. */
export function weekStart(date: Date): Date {
  return addDays(localMidnight(date), -mondayIndex(date));
}

/** A time as the back end compares it: UTC, milliseconds, Z suffix. */
export function utcText(date: Date): string {
  return date.toISOString();
}

/** One day's usage, added up once when the records arrive; the records themselves are not kept. */
export interface DayUsage {
  words: number;
  /** The number of the day's records (dictations and re-transcriptions). */
  dictations: number;
  speechMs: number;
  /** `barValues` of the day's records' words, in the order received. */
  bars: number[];
}

/** The first 19 characters of a UTC time text: YYYY-MM-DDTHH:MM:SS, comparable as text. */
function utcSeconds(text: string): string | null {
  return text.length >= 20 && text[10] === "T" && (text.endsWith("Z") || text.endsWith("+00:00")) ? text.slice(0, 19) : null;
}

/**
 * The records' totals per local day. The records come oldest first, so a day's records follow each
 * other: while a record's UTC time text lies between its day's two midnights (compared as text) the
 * day is known without building a date; only the first record of each day is parsed.
 */
export function dayUsage(records: readonly UsageRecord[]): Map<string, DayUsage> {
  const sums = new Map<string, { words: number; dictations: number; speechMs: number; each: number[] }>();
  let sum: { words: number; dictations: number; speechMs: number; each: number[] } | undefined;
  let from = "";
  let to = "";
  for (const record of records) {
    const seconds = utcSeconds(record.createdAt);
    if (sum === undefined || seconds === null || seconds < from || seconds >= to) {
      const day = localMidnight(new Date(record.createdAt));
      const key = dayKey(day);
      sum = sums.get(key);
      if (!sum) {
        sum = { words: 0, dictations: 0, speechMs: 0, each: [] };
        sums.set(key, sum);
      }
      // A day's bounds as text; a record without a UTC text is parsed every time.
      from = seconds === null ? "~" : utcText(day).slice(0, 19);
      to = seconds === null ? "" : utcText(addDays(day, 1)).slice(0, 19);
    }
    sum.words += record.words;
    sum.dictations += 1;
    sum.speechMs += record.durationMs;
    sum.each.push(record.words);
  }
  const days = new Map<string, DayUsage>();
  for (const [key, { words, dictations, speechMs, each }] of sums) days.set(key, { words, dictations, speechMs, bars: barValues(each) });
  return days;
}

const HEAT_THRESHOLDS = [1, 300, 900, 1800];

export function heatLevel(words: number): number {
  return HEAT_THRESHOLDS.filter((threshold) => words >= threshold).length;
}

/** At most 20 bars: the records' words, or 20 buckets of consecutive records' words summed. */
export function barValues(words: readonly number[]): number[] {
  if (words.length <= MAX_BARS) return [...words];
  const count = words.length;
  const out: number[] = [];
  for (let n = 0; n < MAX_BARS; n++) {
    let sum = 0;
    for (let i = Math.floor((n * count) / MAX_BARS); i < Math.floor(((n + 1) * count) / MAX_BARS); i++) sum += words[i];
    out.push(sum);
  }
  return out;
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month + 1, 0).getDate();
}

export interface MonthFigures {
  words: number;
  dictations: number;
  speechMs: number;
  spokenMinutes: number;
  savedMinutes: number;
}

export function monthFigures(days: Map<string, DayUsage>, year: number, month: number): MonthFigures {
  let words = 0;
  let dictations = 0;
  let speechMs = 0;
  for (let day = 1; day <= daysInMonth(year, month); day++) {
    const usage = days.get(dayKey(new Date(year, month, day)));
    if (!usage) continue;
    words += usage.words;
    dictations += usage.dictations;
    speechMs += usage.speechMs;
  }
  return {
    words,
    dictations,
    speechMs,
    spokenMinutes: Math.ceil(speechMs / 60_000),
    savedMinutes: Math.round(words / TYPING_WORDS_PER_MINUTE - speechMs / 60_000),
  };
}

/** Hours and the minutes left over. */
export function hoursAndMinutes(minutes: number): [number, number] {
  return [Math.floor(minutes / 60), minutes % 60];
}

/** Consecutive active days ending today, or ending yesterday when today has nothing yet. */
export function streak(days: Map<string, DayUsage>, today: Date): number {
  let day = days.has(dayKey(today)) ? localMidnight(today) : addDays(today, -1);
  let count = 0;
  while (days.has(dayKey(day))) {
    count++;
    day = addDays(day, -1);
  }
  return count;
}

/** The earliest day the calendar loads: 52 weeks before this week's Monday, or the shown month's first week. */
export function loadStart(today: Date, year: number, month: number): Date {
  const heatStart = addDays(weekStart(today), -364);
  const monthStart = weekStart(new Date(year, month, 1));
  return monthStart < heatStart ? monthStart : heatStart;
}

/**
 * The days the calendar asks the back end to sum, as the local midnights that bound them: from
 * `loadStart` to the end of this week or of the shown month, whichever is later. The shown month's
 * days are asked for in detail (their bars, summed by the back end).
 */
export interface CalendarRange {
  start: Date;
  bounds: string[];
  detailFrom: number;
  detailTo: number;
}

export function calendarRange(today: Date, year: number, month: number): CalendarRange {
  const start = loadStart(today, year, month);
  const monthStart = new Date(year, month, 1);
  const monthEnd = new Date(year, month + 1, 1);
  const weekEnd = addDays(weekStart(today), 7);
  const end = monthEnd > weekEnd ? monthEnd : weekEnd;
  const bounds: string[] = [];
  let detailFrom = 0;
  let detailTo = 0;
  let day = start;
  for (let i = 0; ; i++, day = addDays(start, i)) {
    if (day.getTime() === monthStart.getTime()) detailFrom = i;
    if (day.getTime() === monthEnd.getTime()) detailTo = i;
    bounds.push(utcText(day));
    if (day >= end) break;
  }
  return { start, bounds, detailFrom, detailTo };
}

/** The back end's day sums as day usage, keyed by the local day of each bound; bars (summed there) only for the detailed days. */
export function dayUsageFromTotals(start: Date, answer: UsageDays): Map<string, DayUsage> {
  const days = new Map<string, DayUsage>();
  for (const { day, words, dictations, durationMs, bars } of answer.days)
    days.set(dayKey(addDays(start, day)), { words, dictations, speechMs: durationMs, bars: bars ?? [] });
  return days;
}

/** The year-month text of a month counted from 0: YYYY-MM. */
export function monthText(year: number, month: number): string {
  return `${year}-${String(month + 1).padStart(2, "0")}`;
}
