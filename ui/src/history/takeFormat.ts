// Pure helpers behind the take rows, the History list and the folder tree: day headings, times,
// durations, folder order and the drag payload. Kept apart from the views so they are tested alone.
import type { MessageTable } from "@/lib/i18n";
import type { Folder, Take } from "@/lib/types";
import { dateFormat, formatDate } from "@/lib/formatters";

export type DateLocale = "zh-CN" | "en";

/** The data type under which takes and folders are dragged inside the page. */
export const DRAG_TYPE = "application/x-quorvane";

export interface DragPayload {
  kind: "take" | "folder";
  id: string;
}

export function dragPayloadText(payload: DragPayload): string {
  return JSON.stringify(payload);
}

/** The payload of a drop, or null when the text is not one of ours. */
export function parseDragPayload(text: string | null | undefined): DragPayload | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<DragPayload> | null;
    if (!value || typeof value !== "object") return null;
    if ((value.kind !== "take" && value.kind !== "folder") || typeof value.id !== "string") return null;
    return { kind: value.kind, id: value.id };
  } catch {
    return null;
  }
}

export interface FlatFolder {
  folder: Folder;
  depth: number;
}

/** Folders in tree order: each followed by its descendants, siblings in list order. */
export function flattenFolders(folders: readonly Folder[]): FlatFolder[] {
  const children = childrenLookup(folders);
  const out: FlatFolder[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const folder of children.get(parent) ?? []) {
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      out.push({ folder, depth });
      walk(folder.id, depth + 1);
    }
  };
  walk(null, 0);
  return out;
}

/** The children of every folder id (null = the top level), in list order. */
export function childrenLookup(folders: readonly Folder[]): Map<string | null, Folder[]> {
  const map = new Map<string | null, Folder[]>();
  for (const folder of folders) {
    const list = map.get(folder.parentId) ?? [];
    list.push(folder);
    map.set(folder.parentId, list);
  }
  return map;
}

/** The folders above a folder, top level first; stops at a missing id or after 64 steps. */
export function folderAncestors(folders: readonly Folder[], folder: Folder | null | undefined): Folder[] {
  if (!folder) return [];
  const byId = new Map(folders.map((f) => [f.id, f]));
  const out: Folder[] = [];
  let parent = folder.parentId;
  for (let step = 0; parent !== null && step < 64; step++) {
    const found = byId.get(parent);
    if (!found) break;
    out.unshift(found);
    parent = found.parentId;
  }
  return out;
}

const DAY_MS = 86_400_000;

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export interface DayHeading {
  heading: string;
  name: string;
}

/** The heading and short name of a day: Today, Yesterday, or the date (with the year only when not this year). */
export function dayHeading(date: Date, messages: MessageTable, locale: DateLocale, now: Date = new Date()): DayHeading {
  if (sameLocalDay(date, now)) return { heading: messages.history.today, name: messages.history.today };
  if (sameLocalDay(date, new Date(now.getTime() - DAY_MS))) {
    return { heading: messages.history.yesterday, name: messages.history.yesterday };
  }
  const year = date.getFullYear() !== now.getFullYear() ? ({ year: "numeric" } as const) : {};
  return {
    heading: formatDate(date, locale, { weekday: "long", month: "short", day: "numeric", ...year }),
    name: formatDate(date, locale, { month: "short", day: "numeric", ...year }),
  };
}

/**
 * `dayHeading(date, ...).name` for many days at once, as the year heatmap names its 371: the date is
 * formatted once per month, and each day's number put in place of the month's first day's (the
 * page's locales write the day of the month as a plain number).
 */
export function dayNamer(messages: MessageTable, locale: DateLocale, now: Date = new Date()): (date: Date) => string {
  const months = new Map<string, Intl.DateTimeFormatPart[]>();
  const yesterday = new Date(now.getTime() - DAY_MS);
  return (date) => {
    if (sameLocalDay(date, now)) return messages.history.today;
    if (sameLocalDay(date, yesterday)) return messages.history.yesterday;
    const key = `${date.getFullYear()}-${date.getMonth()}`;
    let parts = months.get(key);
    if (!parts) {
      const year = date.getFullYear() !== now.getFullYear() ? ({ year: "numeric" } as const) : {};
      parts = dateFormat(locale, { month: "short", day: "numeric", ...year }).formatToParts(new Date(date.getFullYear(), date.getMonth(), 1));
      months.set(key, parts);
    }
    let name = "";
    for (const part of parts) name += part.type === "day" ? String(date.getDate()) : part.value;
    return name;
  };
}

export function formatTakeTime(createdAt: string, locale: DateLocale): string {
  return formatDate(new Date(createdAt), locale, { hour: "2-digit", minute: "2-digit" });
}

/** Minutes and two-digit seconds; minutes are not folded into hours (3,600,000 ms is 60:00). */
export function formatTakeDuration(durationMs: number): string {
  const seconds = Math.round(durationMs / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export interface DayGroup extends DayHeading {
  key: string;
  takes: Take[];
}

/**
 * Takes grouped by local day, groups in the order of their first takes. A group's heading and name
 * are written when first read: a list draws the first groups only, and a long history spread over
 * many days would otherwise format two dates per day it holds.
 */
export function groupByDay(takes: readonly Take[], messages: MessageTable, locale: DateLocale, now: Date = new Date()): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const take of takes) {
    const date = new Date(take.createdAt);
    const key = `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
    let group = groups.get(key);
    if (!group) {
      let named: DayHeading | null = null;
      const heading = () => (named ??= dayHeading(date, messages, locale, now));
      group = {
        key,
        get heading() {
          return heading().heading;
        },
        get name() {
          return heading().name;
        },
        takes: [],
      };
      groups.set(key, group);
    }
    group.takes.push(take);
  }
  return [...groups.values()];
}

/** What a take shows as its text: the error for an error take, else the output, else the transcript. */
export function takeText(take: Take): string {
  if (take.status === "error") return take.error ?? "";
  return take.output || take.transcript;
}

/** True when the shown text was changed from what was heard. */
export function isEdited(take: Take): boolean {
  if (take.status === "error") return false;
  const heard = take.transcript.trim();
  return heard !== "" && take.output.trim() !== heard;
}

/** The drag image's text: the first 40 characters, trailing space removed, "…" when cut. */
export function dragLabelText(text: string): string {
  if (text.length <= 40) return text;
  return `${text.slice(0, 40).trimEnd()}…`;
}

/** Puts a small label under the pointer as the drag image, removed on the next turn of the event loop. */
export function setDragLabel(event: { dataTransfer: DataTransfer | null }, text: string): void {
  const transfer = event.dataTransfer;
  if (!transfer || typeof transfer.setDragImage !== "function") return;
  const label = document.createElement("div");
  label.textContent = dragLabelText(text);
  Object.assign(label.style, {
    position: "fixed",
    top: "-1000px",
    left: "0",
    maxWidth: "240px",
    padding: "4px 10px",
    borderRadius: "8px",
    border: "1px solid var(--border)",
    background: "var(--popover)",
    color: "var(--popover-foreground)",
    font: "500 12px var(--font-sans, sans-serif)",
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
  });
  document.body.appendChild(label);
  transfer.setDragImage(label, 12, 12);
  setTimeout(() => label.remove(), 0);
}
