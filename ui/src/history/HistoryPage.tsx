// The History view: every take, newest first, grouped by local day, with the category sidebar,
// search, and the switch to the usage calendar.
import { CalendarDays, List, Search } from "lucide-react";
import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useAppStore, useDateLocale, useMessages } from "@/lib/store";
import type { PageLanguage } from "@/lib/i18n";
import type { Folder, Take } from "@/lib/types";
import { cn } from "@/lib/utils";
import { FolderSidebar } from "./FolderSidebar";
import { ChangeCounter, useDataChanged, useRowsInSteps } from "./hooks";
import { DayHeader, TakeRow } from "./TakeRow";
import { folderAncestors, groupByDay, type DayGroup } from "./takeFormat";
import { loadCalendarAhead, UsageCalendar } from "./UsageCalendar";
import { HISTORY_VIEW_KEY, readHistoryLayout, storeHistoryLayout, type HistoryLayout } from "./layout";

export { HISTORY_VIEW_KEY, readHistoryLayout, storeHistoryLayout, type HistoryLayout };

const TAKE_LIMIT = 300;
const SEARCH_DELAY_MS = 200;

/**
 * The last list loaded with no folder selected and no search, shown at once on the next visit and
 * when a search is cleared. `changes` is the count of changes announced before that load was asked
 * for: while no change came since, the list is not asked for again, so a visit neither carries nor
 * parses the same takes twice.
 */
let historyCache: { folders: Folder[]; takes: Take[]; changes: number; locale: PageLanguage } | null = null;

/** Take and folder changes, counted for the page's life (the view may be closed). */
const historyChanges = new ChangeCounter(["history", "takes", "folders"]);

/** The interface language: the back end words a failed take's error in it when the list is asked for. */
function pageLanguage(): PageLanguage {
  return useAppStore.getState().locale;
}

function freshCache(): typeof historyCache {
  return historyCache && historyCache.changes === historyChanges.count() && historyCache.locale === pageLanguage()
    ? historyCache
    : null;
}

/**
 * The whole list (no folder selected, no search) asked for as History begins to draw, when none is
 * kept: its first load takes it up, so the answer travels while the view is being built.
 */
let listAhead: { changes: number; locale: PageLanguage; answer: Promise<[Folder[], Take[]]> } | null = null;

function askListAhead(): void {
  if (freshCache()) return;
  const answer = Promise.all([Api.allFolders(), Api.listTakes(null, TAKE_LIMIT, undefined)]);
  // A failure shows when the load takes the answer up.
  answer.catch(() => undefined);
  listAhead = { changes: historyChanges.count(), locale: pageLanguage(), answer };
}

/** Forgets the kept list and stops counting changes; for tests that start from an empty page. */
export function resetHistoryCache(): void {
  historyCache = null;
  listAhead = null;
  historyChanges.stop();
}

export interface ViewSwitchProps {
  view: HistoryLayout;
  onChange: (view: HistoryLayout) => void;
}

export function ViewSwitch({ view, onChange }: ViewSwitchProps) {
  const t = useMessages();
  const options = [
    { value: "list" as const, label: t.calendar.list, Icon: List },
    { value: "calendar" as const, label: t.calendar.calendar, Icon: CalendarDays },
  ];
  return (
    <div className="flex rounded-full bg-muted p-0.5">
      {options.map(({ value, label, Icon }) => (
        <button
          key={value}
          type="button"
          aria-pressed={view === value}
          className={cn(
            "flex h-7 items-center gap-1 rounded-full px-2.5 text-xs",
            view === value ? "bg-card text-foreground shadow-xs" : "text-muted-foreground hover:text-foreground",
          )}
          onClick={() => onChange(value)}
          // The calendar's first answers are asked for as the pointer or the focus comes to it.
          onPointerEnter={value === "calendar" && view !== "calendar" ? () => loadCalendarAhead() : undefined}
          onFocus={value === "calendar" && view !== "calendar" ? () => loadCalendarAhead() : undefined}
        >
          <Icon size={13} aria-hidden />
          {label}
        </button>
      ))}
    </div>
  );
}

export function HistoryPage() {
  const t = useMessages();
  const locale = useDateLocale();
  const request = useAppStore((state) => state.request);
  const setRequest = useAppStore((state) => state.setRequest);
  const [view, setView] = useState<HistoryLayout>(() => {
    const layout = readHistoryLayout();
    // Opened in the calendar layout: its totals are asked for before anything is drawn, so they
    // travel while the view is being built.
    if (layout === "calendar") loadCalendarAhead("totals-only");
    else askListAhead();
    return layout;
  });
  const [selected, setSelected] = useState<string | null>(null);
  const [folders, setFolders] = useState<Folder[]>(historyCache?.folders ?? []);
  const [takes, setTakes] = useState<Take[]>(historyCache?.takes ?? []);
  const [loaded, setLoaded] = useState(historyCache !== null);
  const [search, setSearch] = useState("");
  const searchBox = useRef<HTMLInputElement>(null);

  const loadedIn = useRef<PageLanguage | null>(historyCache?.locale ?? null);
  const load = useCallback(async () => {
    const changes = historyChanges.count();
    const language = pageLanguage();
    const ahead = listAhead;
    listAhead = null;
    const whole = selected === null && search === "";
    try {
      const [allFolders, list] = await (whole && ahead && ahead.changes === changes && ahead.locale === language
        ? ahead.answer
        : Promise.all([Api.allFolders(), Api.listTakes(selected, TAKE_LIMIT, search === "" ? undefined : search)]));
      setFolders(allFolders);
      setTakes(list);
      setLoaded(true);
      loadedIn.current = language;
      if (whole) historyCache = { folders: allFolders, takes: list, changes, locale: language };
    } catch (failure) {
      showError(failure);
    }
  }, [selected, search]);

  // The calendar layout shows no list: only the folders (for its day's takes) are asked for, and
  // the list once it is shown.
  const [foldersLoaded, setFoldersLoaded] = useState(historyCache !== null);
  useEffect(() => {
    if (view !== "calendar" || loaded || foldersLoaded) return;
    let current = true;
    Api.allFolders().then(
      (allFolders) => {
        if (!current) return;
        setFolders(allFolders);
        setFoldersLoaded(true);
      },
      showError,
    );
    return () => {
      current = false;
    };
  }, [view, loaded, foldersLoaded]);

  useEffect(() => {
    if (view === "calendar") return;
    if (search === "") {
      const kept = selected === null ? freshCache() : null;
      if (kept) {
        setFolders(kept.folders);
        setTakes(kept.takes);
        setLoaded(true);
      } else void load();
      return;
    }
    const timer = setTimeout(() => void load(), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [load, search, selected, view]);

  // One function for the page's life, so that a key typed in the search box leaves the rows alone.
  const latestLoad = useRef(load);
  latestLoad.current = load;
  const reloadNow = useCallback(() => void latestLoad.current(), []);
  useDataChanged(["history", "takes", "folders"], reloadNow);
  // A saved language change: the errors of failed takes are asked for again, now in the new language.
  const reloadInNewLanguage = useCallback(() => {
    if (loadedIn.current !== null && loadedIn.current !== pageLanguage()) void latestLoad.current();
  }, []);
  useDataChanged(["settings"], reloadInNewLanguage);

  // Once the list is drawn, the calendar's first answers are asked for, so that switching to it
  // shows it at once; they are kept until a change comes.
  useEffect(() => {
    if (!loaded || view === "calendar") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => loadCalendarAhead(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [loaded, view]);

  const changeView = useCallback((next: HistoryLayout) => {
    // The calendar's answers travel while it is being built.
    if (next === "calendar") loadCalendarAhead();
    setView(next);
    if (next === "calendar") setSearch("");
    storeHistoryLayout(next);
  }, []);

  useEffect(() => {
    if (request?.kind !== "search") return;
    setRequest(null);
    setSearch(typeof request.query === "string" ? request.query : "");
    changeView("list");
    searchBox.current?.focus();
  }, [request, setRequest, changeView]);

  const typeSearch = (text: string) => {
    setSearch(text);
    if (view === "calendar" && text.trim() !== "") changeView("list");
  };

  const select = (id: string | null) => {
    setSelected(id);
    changeView("list");
  };

  const searching = view === "list" && search.trim() !== "";
  const groups = useMemo(() => groupByDay(takes, t, locale), [takes, t, locale]);
  const folder = view === "list" && selected !== null ? folders.find((f) => f.id === selected) : undefined;

  return (
    <div data-slot="history-page" className="flex h-full min-h-0">
      <FolderSidebar
        folders={folders}
        loaded={loaded || foldersLoaded}
        selected={view === "calendar" ? null : selected}
        onSelect={select}
        onChanged={reloadNow}
      />
      {/* The scroll bar's room is always kept, so List and Calendar line up whatever their height. */}
      <div className="min-w-0 flex-1 overflow-y-scroll">
        <div className="mx-auto w-full max-w-3xl px-8 pt-7 pb-24">
          <header className="flex items-center gap-3">
            <h1 className="flex min-w-0 flex-1 items-center gap-1 truncate text-[17px] font-semibold">
              {searching ? (
                t.history.search
              ) : folder ? (
                <>
                  {folderAncestors(folders, folder).map((above) => (
                    <Fragment key={above.id}>
                      <button type="button" className="truncate font-normal text-muted-foreground hover:text-foreground" onClick={() => select(above.id)}>
                        {above.name}
                      </button>
                      <span className="font-normal text-muted-foreground">›</span>
                    </Fragment>
                  ))}
                  <span className="truncate">{folder.name}</span>
                </>
              ) : (
                t.history.all
              )}
            </h1>
            <ViewSwitch view={view} onChange={changeView} />
            <label className="flex h-8 w-56 items-center gap-1.5 rounded-full border border-input bg-card px-3">
              <Search size={14} className="shrink-0 text-muted-foreground" aria-hidden />
              <input
                ref={searchBox}
                type="search"
                value={search}
                placeholder={t.history.search}
                aria-label={t.history.searchLabel}
                onChange={(event) => typeSearch(event.target.value)}
                className="min-w-0 flex-1 bg-transparent text-[13px] outline-none"
              />
            </label>
          </header>
          <div className="mt-6">
            {view === "calendar" ? (
              <UsageCalendar folders={folders} />
            ) : !loaded ? null : takes.length === 0 ? (
              <p className="py-16 text-center text-[13px] text-muted-foreground">
                {searching ? t.history.nothingMatches : t.history.nothingYet}
              </p>
            ) : (
              <TakeList groups={groups} folders={folders} showFolder={selected === null || searching} onChanged={reloadNow} />
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

export { ROWS_PER_STEP } from "./hooks";

interface TakeListProps {
  groups: readonly DayGroup[];
  folders: readonly Folder[];
  showFolder: boolean;
  onChanged: () => void;
}

/**
 * The takes by day. Only the first rows are drawn at once; more follow as the list is scrolled
 * towards its end, so a long list is shown as fast as a short one. Day headings always count and
 * delete the whole day.
 */
const TakeList = memo(function TakeList({ groups, folders, showFolder, onChanged }: TakeListProps) {
  const total = useMemo(() => groups.reduce((sum, group) => sum + group.takes.length, 0), [groups]);
  const { limit, more } = useRowsInSteps(total);

  let left = limit;
  const sections = [];
  for (const group of groups) {
    if (left <= 0) break;
    const rows = group.takes.length <= left ? group.takes : group.takes.slice(0, left);
    left -= rows.length;
    sections.push(
      <section key={group.key} className="mb-4">
        <DayHeader heading={group.heading} name={group.name} takes={group.takes} onChanged={onChanged} />
        {rows.map((take) => (
          <TakeRow key={take.id} take={take} folders={folders} showFolder={showFolder} onChanged={onChanged} />
        ))}
      </section>,
    );
  }
  return (
    <>
      {sections}
      {more}
    </>
  );
});

/** The name the application root mounts the view by. */
export const HistoryView = HistoryPage;
