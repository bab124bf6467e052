import { Messages } from "@/lib/i18n";
import type { Take } from "@/lib/types";
import { sampleFolder, sampleTake } from "@/test/samples";
import {
  dayHeading,
  dayNamer,
  dragLabelText,
  flattenFolders,
  folderAncestors,
  formatTakeDuration,
  groupByDay,
  isEdited,
  parseDragPayload,
  takeText,
} from "./takeFormat";

const en = Messages.en;
const zh = Messages.zh;

const folder = (id: string, parentId: string | null) => sampleFolder(id, parentId);
const take = (overrides: Partial<Take> = {}) => sampleTake({ createdAt: "2026-12-16T10:00:00.000Z", ...overrides });

describe("dayHeading", () => {
  const now = new Date(2026, 11, 16, 9, 30);
  it.each([
    ["today", new Date(2026, 11, 16, 0, 1), "Today", "Today"],
    ["yesterday", new Date(2026, 11, 15, 23, 59), "Yesterday", "Yesterday"],
    ["an earlier day this year, without the year", new Date(2026, 4, 7), "Thursday, May 7", "May 7"],
    ["a day of last year, with the year", new Date(2025, 11, 31), "Wednesday, Dec 31, 2025", "Dec 31, 2025"],
  ])("names %s", (_case, date, heading, name) => {
    expect(dayHeading(date, en, "en", now)).toEqual({ heading, name });
  });

  it("uses the Chinese words and date form", () => {
    expect(dayHeading(new Date(2026, 11, 16), zh, "zh-CN", now).heading).toBe("今天");
    expect(dayHeading(new Date(2025, 4, 7), zh, "zh-CN", now).name).toBe("2025年5月7日");
  });
});

describe("dayNamer", () => {
  it.each([
    ["en", en, "en"],
    ["zh-CN", zh, "zh-CN"],
  ] as const)("names every day of two years in %s as dayHeading does", (_case, messages, locale) => {
    const now = new Date(2026, 0, 2, 9, 30);
    const name = dayNamer(messages, locale, now);
    for (let d = new Date(2025, 0, 1); d <= new Date(2026, 11, 31); d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1))
      expect(name(d)).toBe(dayHeading(d, messages, locale, now).name);
  });
});

describe("formatTakeDuration", () => {
  it.each([
    [0, "0:00"],
    [400, "0:00"],
    [500, "0:01"],
    [65_400, "1:05"],
    [59_600, "1:00"],
    [3_600_000, "60:00"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatTakeDuration(ms)).toBe(text);
  });
});

describe("folder tree", () => {
  const folders = [folder("b", null), folder("a", null), folder("a1", "a"), folder("a1x", "a1"), folder("b1", "b")];

  it("lists each folder followed by its descendants, siblings in list order", () => {
    expect(flattenFolders(folders).map(({ folder: f, depth }) => `${f.id}:${depth}`)).toEqual(["b:0", "b1:1", "a:0", "a1:1", "a1x:2"]);
  });

  it("names the ancestors of a folder top level first", () => {
    expect(folderAncestors(folders, folders[3]).map((f) => f.id)).toEqual(["a", "a1"]);
    expect(folderAncestors(folders, folders[0])).toEqual([]);
    expect(folderAncestors(folders, undefined)).toEqual([]);
  });

  it("stops at a missing parent and after 64 steps on a cycle", () => {
    expect(folderAncestors(folders, folder("orphan", "gone"))).toEqual([]);
    const loop = [folder("x", "y"), folder("y", "x")];
    expect(folderAncestors(loop, loop[0])).toHaveLength(64);
  });
});

describe("groupByDay", () => {
  it("groups by the local day, newest days first", () => {
    const late = new Date(2026, 11, 14, 23, 59).toISOString();
    const early = new Date(2026, 11, 15, 0, 1).toISOString();
    const takes = [take({ id: "3", createdAt: new Date(2026, 11, 15, 8).toISOString() }), take({ id: "2", createdAt: early }), take({ id: "1", createdAt: late })];
    const groups = groupByDay(takes, en, "en", new Date(2026, 11, 16, 12));
    expect(groups.map((g) => [g.heading, g.takes.map((t) => t.id)])).toEqual([
      ["Yesterday", ["3", "2"]],
      ["Monday, Dec 14", ["1"]],
    ]);
  });
});

describe("take text", () => {
  it.each([
    ["an ordinary take", take({ output: "fixed", transcript: "heard" }), "fixed", true],
    ["an empty output", take({ output: "", transcript: "heard" }), "heard", true],
    ["white space only changes", take({ output: " heard \n", transcript: "heard" }), " heard \n", false],
    ["a blank transcript", take({ output: "typed", transcript: "  " }), "typed", false],
    ["an error take", take({ status: "error", error: "The service did not answer.", output: "x", transcript: "y" }), "The service did not answer.", false],
  ])("%s", (_case, value, text, edited) => {
    expect(takeText(value)).toBe(text);
    expect(isEdited(value)).toBe(edited);
  });
});

describe("drag payload and label", () => {
  it("reads only well-formed payloads", () => {
    expect(parseDragPayload('{"kind":"take","id":"t1"}')).toEqual({ kind: "take", id: "t1" });
    expect(parseDragPayload('{"kind":"file","id":"t1"}')).toBeNull();
    expect(parseDragPayload('{"kind":"folder"}')).toBeNull();
    expect(parseDragPayload("not json")).toBeNull();
    expect(parseDragPayload("")).toBeNull();
  });

  it("cuts the label at 40 characters without trailing space", () => {
    expect(dragLabelText("short")).toBe("short");
    expect(dragLabelText("x".repeat(40))).toBe("x".repeat(40));
    expect(dragLabelText(`${"a".repeat(39)} and more`)).toBe(`${"a".repeat(39)}…`);
  });
});
