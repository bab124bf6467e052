// The calendar layout of History: the month's figures, a year of daily words as a heatmap, a month
// grid with a bar chart per day, and the takes of the selected day. It reads usage records, which
// outlive the takes, so days whose takes were deleted still count.
import { ChevronLeft, ChevronRight, Share2 } from "lucide-react";
import { InfoTip } from "@/components/InfoTip";
import { memo, startTransition, useCallback, useEffect, useMemo, useState } from "react";
import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useDateLocale, useMessages } from "@/lib/store";
import type { Folder, Take } from "@/lib/types";
import { cn } from "@/lib/utils";
import { websiteDomain } from "@/lib/site";
import {
  addDays,
  calendarRange,
  dayKey,
  dayUsageFromTotals,
  daysInMonth,
  heatLevel,
  hoursAndMinutes,
  localMidnight,
  monthFigures,
  monthText,
  mondayIndex,
  streak,
  utcText,
  weekStart,
  type CalendarRange,
  type DayUsage,
} from "./calendarMath";
import { ChangeCounter, useDataChanged, useRowsInSteps } from "./hooks";
import { ShareImageDialog } from "./ShareImageDialog";
import type { ShareCard } from "./shareImage";
import { DayHeader, TakeRow } from "./TakeRow";
import { dayHeading, dayNamer } from "./takeFormat";
import { formatDate, formatNumber } from "@/lib/formatters";

/**
 * The day totals of the last load, kept for the page's life so the calendar shows at once when
 * reopened. The back end sums the records per day; only the shown month's days carry their records'
 * words. `range` names what was asked (its first and last bound and the detailed days); `changes` is
 * the count of usage changes announced before that load was asked for.
 */
let usageCache: { range: string; days: Map<string, DayUsage>; words: number; changes: number } | null = null;

/** Usage changes ("quorvane://data-changed" with "history" or "takes"), counted for the page's life. */
const usageChanges = new ChangeCounter(["history", "takes"]);

/**
 * A question on its way (the totals), or asked ahead of the calendar and not yet taken up (a day's
 * takes): the calendar joins it when it asks the same before any change was announced. `key` names
 * what was asked, `changes` the change count when it was asked.
 */
interface Load<T> {
  key: string;
  changes: number;
  answer: Promise<T>;
}
let usageLoad: Load<{ days: Map<string, DayUsage>; words: number }> | null = null;
let dayLoad: Load<Take[]> | null = null;

/** Forgets the kept totals and stops counting changes; for tests that start from an empty page. */
export function resetUsageCache(): void {
  usageCache = null;
  usageLoad = null;
  dayLoad = null;
  usageChanges.stop();
}

function rangeKeyOf(range: CalendarRange): string {
  return `${range.bounds[0]} ${range.bounds[range.bounds.length - 1]} ${range.detailFrom} ${range.detailTo}`;
}

/**
 * The range's day totals, kept once answered. Joins the same question on its way unless `fresh`
 * (after a change, when the answer on its way may be older than the change).
 */
function loadUsageDays(range: CalendarRange, fresh: boolean): Promise<{ days: Map<string, DayUsage>; words: number }> {
  const key = rangeKeyOf(range);
  const changes = usageChanges.count();
  if (!fresh && usageLoad && usageLoad.key === key && usageLoad.changes === changes) return usageLoad.answer;
  const answer = Api.usageDays(range.bounds, range.detailFrom, range.detailTo).then((totals) => {
    const loaded = { days: dayUsageFromTotals(range.start, totals), words: totals.words };
    usageCache = { range: key, ...loaded, changes };
    return loaded;
  });
  const load = { key, changes, answer };
  usageLoad = load;
  const done = () => {
    if (usageLoad === load) usageLoad = null;
  };
  answer.then(done, done);
  return answer;
}

function dayKeyOf(day: Date): string {
  return `${utcText(day)} ${utcText(addDays(day, 1))}`;
}

/** A day's takes: the ones asked for ahead for this day, taken up once, or asked for now. */
function loadDayTakes(day: Date, fresh: boolean): Promise<Take[]> {
  const key = dayKeyOf(day);
  const ahead = dayLoad;
  dayLoad = null;
  if (!fresh && ahead && ahead.key === key && ahead.changes === usageChanges.count()) return ahead.answer;
  return Api.takesBetween(utcText(day), utcText(addDays(day, 1)));
}

/**
 * Asks for what the calendar shows first (this month's totals and today's takes) before it is
 * drawn: when the pointer or the focus comes to its switch, and at the click itself, so the answers
 * travel while the calendar is being built. Nothing is asked twice while no change came. `takes`:
 * whether today's takes are asked for too (History opened in the calendar layout asks for the totals
 * alone, and the takes once the figures are drawn).
 */
export function loadCalendarAhead(takes: "with-takes" | "totals-only" = "with-takes"): void {
  const today = localMidnight(new Date());
  const range = calendarRange(today, today.getFullYear(), today.getMonth());
  const changes = usageChanges.count();
  const kept = usageCache && usageCache.range === rangeKeyOf(range) && usageCache.changes === changes;
  if (!kept) loadUsageDays(range, false).catch(() => undefined);
  if (takes === "totals-only") return;
  const key = dayKeyOf(today);
  if (dayLoad && dayLoad.key === key && dayLoad.changes === changes) return;
  const answer = Api.takesBetween(utcText(today), utcText(addDays(today, 1)));
  // A failure shows when the calendar takes the answer up.
  answer.catch(() => undefined);
  dayLoad = { key, changes, answer };
}


function numberText(value: number, locale: string): string {
  return formatNumber(value, locale);
}

export interface StatItemProps {
  value: string;
  label: string;
}

export function StatItem({ value, label }: StatItemProps) {
  return (
    <div className="flex flex-col">
      <span className="text-lg font-semibold tabular-nums">{value}</span>
      <span className="text-xs opacity-70">{label}</span>
    </div>
  );
}

export interface DayBarsProps {
  bars: readonly number[];
  longest: number;
}

/**
 * A day's dictations as bars in a box 100 units wide, stretched to the cell's width, and 34 px high:
 * plain boxes placed in percent of the width, their ends rounded as the box stretches them (half the
 * bar's width across, half its width in units down).
 */
export function DayBars({ bars, longest }: DayBarsProps) {
  const k = bars.length;
  const width = k > 0 ? Math.min(4.5, (100 - 2 * (k - 1)) / k) : 0;
  const start = (100 - (k * width + (k - 1) * 2)) / 2;
  return (
    <span data-slot="day-bars" className="relative block h-[34px] w-full" aria-hidden>
      {bars.map((value, j) => {
        const height = Math.max(4, Math.sqrt(value / longest) * 34);
        return (
          <span
            key={j}
            className="absolute bg-current"
            style={{
              left: `${start + j * (width + 2)}%`,
              width: `${width}%`,
              top: (34 - height) / 2,
              height,
              borderRadius: `50% / ${width / 2}px`,
            }}
          />
        );
      })}
    </span>
  );
}

export interface YearHeatmapProps {
  start: Date;
  today: Date;
  days: Map<string, DayUsage>;
}

const LEVEL_COLOURS = ["bg-(--usage-0)", "bg-(--usage-1)", "bg-(--usage-2)", "bg-(--usage-3)", "bg-(--usage-4)"];

/**
 * The year's heatmap, drawn again only when its days or its dates move: not when the selected day or
 * its takes change (its dates come anew with each draw of the calendar, so their times are compared).
 */
export const YearHeatmap = memo(
  YearHeatmapCells,
  (before, now) => before.days === now.days && before.start.getTime() === now.start.getTime() && before.today.getTime() === now.today.getTime(),
);

function YearHeatmapCells({ start, today, days }: YearHeatmapProps) {
  const t = useMessages();
  const locale = useDateLocale();
  const [tag, setTag] = useState<{ label: string; left: number; top: number; align: "centre" | "start" | "end" } | null>(null);
  // The days' names stay while the figures change: only the words are put in again when they arrive.
  const names = useMemo(() => {
    const name = dayNamer(t, locale, today);
    const out: { date: Date; name: string | null }[] = [];
    for (let s = 0; s < 371; s++) {
      const date = addDays(start, s);
      out.push({ date, name: date > today ? null : name(date) });
    }
    return out;
    // The dates come anew with every draw: their times say whether they moved.
  }, [start.getTime(), today.getTime(), t, locale]);
  const cells = useMemo(
    () =>
      names.map(({ date, name }) => {
        if (name === null) return { date, label: null, level: 0 };
        const words = days.get(dayKey(date))?.words ?? 0;
        return { date, label: `${name} · ${t.calendar.dayWords(numberText(words, locale))}`, level: heatLevel(words) };
      }),
    [names, days, t, locale],
  );

  // One listener for the grid: the cell under the pointer shows its name in the tag.
  const showTag = (event: React.MouseEvent<HTMLDivElement>) => {
    const cell = (event.target as HTMLElement).closest<HTMLElement>("[data-cell]");
    const label = cell?.getAttribute("aria-label");
    if (!cell || !label) return;
    const grid = event.currentTarget.getBoundingClientRect();
    const box = cell.getBoundingClientRect();
    const centre = box.left + box.width / 2 - grid.left;
    const align = centre < 80 ? "start" : grid.width - centre < 80 ? "end" : "centre";
    setTag((shown) =>
      shown && shown.label === label && shown.left === centre ? shown : { label, left: centre, top: box.top - grid.top - 6, align },
    );
  };

  return (
    <div className="relative" onMouseLeave={() => setTag(null)}>
      <div className="grid grid-flow-col grid-cols-[repeat(53,minmax(0,1fr))] grid-rows-7 gap-0.5" onMouseOver={showTag}>
        {cells.map((cell, s) =>
          cell.label === null ? (
            <div key={s} className="aspect-square rounded-[2px]" />
          ) : (
            <div
              key={s}
              role="img"
              aria-label={cell.label}
              data-cell
              data-level={cell.level}
              className={cn("aspect-square rounded-[2px]", LEVEL_COLOURS[cell.level])}
            />
          ),
        )}
      </div>
      {tag && (
        <div
          className="pointer-events-none absolute z-10 rounded bg-foreground px-1.5 py-0.5 text-[11px] whitespace-nowrap text-background"
          style={{
            left: tag.left,
            top: tag.top,
            transform: `translate(${tag.align === "centre" ? "-50%" : tag.align === "end" ? "-100%" : "0"}, -100%)`,
          }}
        >
          {tag.label}
        </div>
      )}
    </div>
  );
}

export interface MonthPickerProps {
  month: { year: number; month: number };
  today: Date;
  title: string;
  onPick: (year: number, month: number) => void;
}

export function MonthPicker({ month, today, title, onPick }: MonthPickerProps) {
  const t = useMessages();
  const locale = useDateLocale();
  const [open, setOpen] = useState(false);
  const [year, setYear] = useState(month.year);
  const [months, setMonths] = useState<string[]>([]);
  const firstYear = months.length > 0 ? Number(months[0].slice(0, 4)) : today.getFullYear();

  const openChange = (next: boolean) => {
    setOpen(next);
    if (!next) return;
    setYear(month.year);
    Api.usageMonths().then(setMonths, showError);
  };

  return (
    <Popover open={open} onOpenChange={openChange}>
      <PopoverTrigger asChild>
        <Button variant="ghost" size="sm" aria-label={t.calendar.pickMonth} className="text-[15px] font-semibold">
          {title}
        </Button>
      </PopoverTrigger>
      <PopoverContent className="w-64 p-3" align="start">
        <div className="mb-2 flex items-center justify-between">
          <Button variant="ghost" size="icon-sm" aria-label={t.calendar.previousYear} disabled={year <= firstYear} onClick={() => setYear(year - 1)}>
            <ChevronLeft size={14} aria-hidden />
          </Button>
          <span className="text-[13px] font-medium tabular-nums">{year}</span>
          <Button variant="ghost" size="icon-sm" aria-label={t.calendar.nextYear} disabled={year >= today.getFullYear()} onClick={() => setYear(year + 1)}>
            <ChevronRight size={14} aria-hidden />
          </Button>
        </div>
        <div className="grid grid-cols-3 gap-1">
          {Array.from({ length: 12 }, (_, m) => {
            const future = new Date(year, m, 1) > today;
            const shown = year === month.year && m === month.month;
            const used = months.includes(monthText(year, m));
            return (
              <button
                key={m}
                type="button"
                disabled={future}
                aria-pressed={shown}
                className={cn(
                  "relative h-8 rounded-md text-[13px] hover:bg-accent disabled:pointer-events-none disabled:opacity-40",
                  shown && "bg-foreground text-background hover:bg-foreground",
                )}
                onClick={() => {
                  onPick(year, m);
                  setOpen(false);
                }}
              >
                {formatDate(new Date(year, m, 1), locale, { month: "short" })}
                {used && (
                  <span
                    data-slot="usage-dot"
                    className="absolute bottom-1 left-1/2 size-1 -translate-x-1/2 rounded-full"
                    style={{ background: shown ? "var(--background)" : "var(--usage-4)" }}
                  />
                )}
              </button>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}

function durationText(t: ReturnType<typeof useMessages>, minutes: number, kind: "spoken" | "saved"): string {
  const [hours, rest] = hoursAndMinutes(minutes);
  return kind === "spoken" ? t.calendar.spoken(hours, rest) : t.calendar.saved(hours, rest);
}

function weekdayNames(locale: string): string[] {
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => formatDate(new Date(2024, 0, 1 + i), locale, { weekday: "narrow" }));
}

interface DayTakesProps {
  takes: readonly Take[];
  folders: readonly Folder[];
  onChanged: () => void;
}

/** The selected day's takes, drawn in steps as History's list is: a busy day holds hundreds. */
function DayTakes({ takes, folders, onChanged }: DayTakesProps) {
  const { limit, more } = useRowsInSteps(takes.length);
  return (
    <>
      {(takes.length <= limit ? takes : takes.slice(0, limit)).map((take) => (
        <TakeRow key={take.id} take={take} folders={folders} showFolder onChanged={onChanged} />
      ))}
      {more}
    </>
  );
}

export interface UsageCalendarProps {
  folders: readonly Folder[];
}

export function UsageCalendar({ folders }: UsageCalendarProps) {
  const t = useMessages();
  const locale = useDateLocale();
  const now = new Date();
  const today = localMidnight(now);
  const todayKey = dayKey(today);
  const [shown, setShown] = useState({ year: today.getFullYear(), month: today.getMonth() });
  const [selected, setSelected] = useState<Date>(today);
  const [usage, setUsage] = useState<{ days: Map<string, DayUsage>; words: number }>(
    () => usageCache ?? { days: new Map(), words: 0 },
  );
  // Whether figures are shown (kept from before, or answered): the selected day's takes are asked
  // for only then, so that a busy day's takes neither hold up the figures nor are read while they
  // are drawn.
  const [figuresShown, setFiguresShown] = useState(usageCache !== null);
  const days = usage.days;
  const [dayTakes, setDayTakes] = useState<Take[] | null>(null);
  const [share, setShare] = useState<ShareCard | null>(null);

  const range = useMemo(() => calendarRange(today, shown.year, shown.month), [todayKey, shown.year, shown.month]);
  const rangeKey = rangeKeyOf(range);
  const loadUsage = useCallback(
    (fresh: boolean) => {
      loadUsageDays(range, fresh).then(
        (loaded) => {
          setUsage(loaded);
          setFiguresShown(true);
        },
        (failure: unknown) => {
          showError(failure);
          setFiguresShown(true);
        },
      );
    },
    [rangeKey],
  );
  const selectedKey = dayKey(selected);
  const loadDay = useCallback(
    (fresh: boolean) => {
      // The figures above come first: a busy day's rows are drawn in a frame after theirs.
      loadDayTakes(selected, fresh).then((takes) => startTransition(() => setDayTakes(takes)), showError);
    },
    [selectedKey],
  );
  const reloadDay = useCallback(() => loadDay(true), [loadDay]);

  // The totals are asked for again only when the range shown moved or the usage changed since the
  // kept totals were loaded.
  useEffect(() => {
    if (usageCache && usageCache.range === rangeKey && usageCache.changes === usageChanges.count()) setUsage(usageCache);
    else loadUsage(false);
  }, [loadUsage, rangeKey]);
  useEffect(() => {
    setDayTakes(null);
    if (!figuresShown) return;
    // Asked once the frame that shows the figures is drawn: a busy day's takes (hundreds of KiB at
    // a few thousand takes) would otherwise arrive, be read and drawn before that frame is painted.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => loadDay(false), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [loadDay, figuresShown]);
  const reloadAll = useCallback(() => {
    loadUsage(true);
    loadDay(true);
  }, [loadUsage, loadDay]);
  useDataChanged(["history", "takes"], reloadAll);

  const figures = monthFigures(days, shown.year, shown.month);
  const runDays = streak(days, today);
  const yearTotal = usage.words;
  const firstOfMonth = new Date(shown.year, shown.month, 1);
  const shortTitle = formatDate(firstOfMonth, locale, { month: locale === "zh-CN" ? "numeric" : "long" });
  const longTitle = formatDate(firstOfMonth, locale, { year: "numeric", month: "long" });
  const weekdays = useMemo(() => weekdayNames(locale), [locale]);
  const isCurrentMonth = shown.year === today.getFullYear() && shown.month === today.getMonth();
  const dayCount = daysInMonth(shown.year, shown.month);

  const spoken = durationText(t, figures.spokenMinutes, "spoken");
  const saved = figures.savedMinutes > 0 ? durationText(t, figures.savedMinutes, "saved") : null;
  const dictations = t.calendar.dictations(numberText(figures.dictations, locale));
  const monthBars = useMemo(() => {
    const map = new Map<string, number[]>();
    for (let d = 1; d <= dayCount; d++) {
      const key = dayKey(new Date(shown.year, shown.month, d));
      const usage = days.get(key);
      if (usage) map.set(key, usage.bars);
    }
    return map;
  }, [days, shown, dayCount]);
  const longest = Math.max(1, ...[...monthBars.values()].flat());
  // Opened with no totals kept, the calendar is drawn once they come (History opened in this
  // layout asks for them before it draws; they come within a frame or two), and not first empty and
  // then again in full: its first draw, with the script it runs for the first time, is the slow one.
  if (!figuresShown) return <div data-slot="usage-calendar" aria-busy="true" className="min-h-[640px]" />;

  const openShare = () => {
    const stats = [{ value: spoken, label: t.calendar.spokenLabel }];
    if (saved) stats.push({ value: saved, label: t.calendar.savedLabel });
    stats.push({ value: dictations, label: t.calendar.dictationsLabel });
    setShare({
      when: t.calendar.youSaid(shortTitle),
      words: numberText(figures.words, locale),
      unit: t.calendar.words,
      stats,
      month: longTitle,
      weekdays,
      lead: mondayIndex(firstOfMonth),
      days: Array.from({ length: dayCount }, (_, i) => {
        const date = new Date(shown.year, shown.month, i + 1);
        if (date > today) return null;
        return monthBars.get(dayKey(date)) ?? [];
      }),
      name: t.calendar.brand,
      site: websiteDomain,
      scan: t.calendar.scan,
    });
  };

  const stepMonth = (delta: number) => {
    const next = new Date(shown.year, shown.month + delta, 1);
    setShown({ year: next.getFullYear(), month: next.getMonth() });
  };

  const gridStart = weekStart(firstOfMonth);
  const gridEnd = addDays(weekStart(new Date(shown.year, shown.month, dayCount)), 6);
  const gridDays: Date[] = [];
  for (let d = gridStart; d <= gridEnd; d = addDays(d, 1)) gridDays.push(d);
  const selectedInMonth = selected.getFullYear() === shown.year && selected.getMonth() === shown.month;
  const selectedUsage = days.get(selectedKey);
  const heading = dayHeading(selected, t, locale, now);

  return (
    <div data-slot="usage-calendar" className="flex flex-col gap-8">
      <section className="relative rounded-2xl bg-foreground p-6 text-background">
        <Button
          variant="ghost"
          size="sm"
          // Above the card's texts: the heading under it is faded, and an element with opacity
          // paints over earlier positioned ones, which took the button's lower part from the pointer.
          className="absolute top-3 right-3 z-10 text-background hover:bg-background/10 hover:text-background"
          onClick={openShare}
        >
          <Share2 size={14} aria-hidden />
          {t.calendar.share}
        </Button>
        <p className="text-[13px] opacity-70">{t.calendar.youSaid(shortTitle)}</p>
        <p className="mt-1 flex items-baseline gap-2">
          <span className="text-5xl font-semibold tabular-nums" data-slot="month-words">
            {numberText(figures.words, locale)}
          </span>
          <span className="opacity-80">{t.calendar.words}</span>
        </p>
        <div className="mt-4 flex flex-wrap gap-x-8 gap-y-3">
          <StatItem value={spoken} label={t.calendar.spokenLabel} />
          {saved && <StatItem value={saved} label={t.calendar.savedLabel} />}
          <StatItem value={dictations} label={t.calendar.dictationsLabel} />
          <StatItem value={t.calendar.streak(runDays)} label={t.calendar.streakLabel} />
        </div>
      </section>

      <section>
        <div className="mb-2 flex items-center justify-between">
          <h3 className="text-[13px] font-semibold">{t.calendar.year}</h3>
          <span className="text-xs text-muted-foreground">{t.calendar.yearTotal(numberText(yearTotal, locale))}</span>
        </div>
        <YearHeatmap start={addDays(weekStart(today), -364)} today={today} days={days} />
        <div className="mt-2 flex items-center justify-end gap-1 text-[11px] text-muted-foreground">
          {t.calendar.less}
          {[0, 1, 2, 3, 4].map((level) => (
            <span key={level} className="size-2.5 rounded-[2px]" style={{ background: `var(--usage-${level})` }} />
          ))}
          {t.calendar.more}
        </div>
      </section>

      <section>
        <div className="mb-3 flex items-center gap-1">
          <Button variant="ghost" size="icon-sm" aria-label={t.calendar.previous} onClick={() => stepMonth(-1)}>
            <ChevronLeft size={14} aria-hidden />
          </Button>
          <MonthPicker month={shown} today={today} title={longTitle} onPick={(year, month) => setShown({ year, month })} />
          <Button variant="ghost" size="icon-sm" aria-label={t.calendar.next} disabled={isCurrentMonth} onClick={() => stepMonth(1)}>
            <ChevronRight size={14} aria-hidden />
          </Button>
          <InfoTip label={t.calendar.howToRead} lines={t.calendar.howToReadLines} />
          <Button
            variant="outline"
            size="sm"
            className="ml-auto"
            onClick={() => {
              setShown({ year: today.getFullYear(), month: today.getMonth() });
              setSelected(today);
            }}
          >
            {t.history.today}
          </Button>
        </div>
        <div className="mb-1 grid grid-cols-7 gap-1.5 text-center text-[11px] text-muted-foreground">
          {weekdays.map((name, i) => (
            <span key={i}>{name}</span>
          ))}
        </div>
        <div className="grid grid-cols-7 gap-1.5" data-slot="month-grid">
          {gridDays.map((date) => {
            const key = dayKey(date);
            if (date.getMonth() !== shown.month) return <div key={key} className="h-[88px]" />;
            if (date > today) {
              return (
                <div key={key} className="h-[88px] p-2 text-xs text-muted-foreground/50">
                  {date.getDate()}
                </div>
              );
            }
            const usage = days.get(key);
            const isSelected = key === selectedKey;
            return (
              <button
                key={key}
                type="button"
                aria-pressed={isSelected}
                data-day={date.getDate()}
                className={cn(
                  "flex h-[88px] flex-col justify-between rounded-xl p-2 text-left transition-[transform,box-shadow] hover:-translate-y-px hover:shadow-md",
                  isSelected ? "bg-primary text-primary-foreground" : "bg-card",
                )}
                onClick={() => setSelected(date)}
              >
                <span className="flex items-start justify-between text-xs">
                  <span
                    className={cn(
                      key === todayKey && "flex size-[22px] items-center justify-center rounded-full bg-foreground text-background",
                    )}
                  >
                    {date.getDate()}
                  </span>
                  {usage && <span className="text-[10px] opacity-70">{t.calendar.dayWords(numberText(usage.words, locale))}</span>}
                </span>
                {usage ? (
                  <DayBars bars={monthBars.get(key) ?? []} longest={longest} />
                ) : (
                  <span className="mx-auto mb-3 size-1 rounded-full bg-current opacity-25" />
                )}
              </button>
            );
          })}
        </div>
      </section>

      {selectedInMonth && (
        <section data-slot="day-detail">
          {dayTakes && dayTakes.length > 0 ? (
            <>
              <DayHeader heading={heading.heading} name={heading.name} takes={dayTakes} onChanged={reloadDay} />
              <DayTakes takes={dayTakes} folders={folders} onChanged={reloadDay} />
            </>
          ) : (
            <>
              <h3 className="py-2 text-[13px] font-semibold">{heading.heading}</h3>
              <p className="text-[13px] text-muted-foreground">
                {selectedUsage
                  ? t.calendar.deleted(selectedUsage.dictations, numberText(selectedUsage.words, locale))
                  : t.calendar.nothing}
              </p>
            </>
          )}
        </section>
      )}

      {share && <ShareImageDialog card={share} title={longTitle} month={monthText(shown.year, shown.month)} onClose={() => setShare(null)} />}
    </div>
  );
}
