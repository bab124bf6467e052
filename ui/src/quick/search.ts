// Which quick actions a query finds: by their label, by the label in the other language and by
// pinyin and other short words.
import { Messages } from "@/lib/i18n";

export type QuickActionId = "start" | "history" | "settings" | "shortcuts" | "changeShortcut" | "theme";

function bothLanguages(pick: (t: (typeof Messages)["en"]) => string): string[] {
  return [pick(Messages.en), pick(Messages.zh)];
}

export const SEARCH_WORDS: Record<QuickActionId, readonly string[]> = {
  start: [...bothLanguages((t) => t.app.start), "shouye", "sy", "home"],
  history: [...bothLanguages((t) => t.app.history), "lishi", "ls", "lishijilu"],
  settings: [...bothLanguages((t) => t.app.settings), "shezhi", "sz", "preferences"],
  shortcuts: [...bothLanguages((t) => t.quick.shortcuts), "kuaijiejian", "kjj", "yilan", "keys"],
  changeShortcut: [...bothLanguages((t) => t.quick.changeShortcut), "genggaikuaijiejian", "ggkjj", "genggai"],
  theme: [
    ...bothLanguages((t) => t.quick.toDark),
    ...bothLanguages((t) => t.quick.toLight),
    "主题",
    "外观",
    "深色",
    "浅色",
    "theme",
    "appearance",
    "dark",
    "light",
    "zhuti",
    "waiguan",
    "shense",
    "qianse",
    "moshi",
  ],
};

/** Lower case without any white space. */
export function normalise(text: string): string {
  return text.toLowerCase().replace(/\s+/g, "");
}

/** Whether an action with this label and id is found by the (already trimmed) query. */
export function actionMatches(id: QuickActionId, label: string, query: string): boolean {
  const q = normalise(query);
  if (q === "") return true;
  return [label, ...SEARCH_WORDS[id]].some((word) => normalise(word).includes(q));
}

/** The next selection index after an arrow key, wrapping at both ends. */
export function moveSelection(index: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return (((index + step) % count) + count) % count;
}
