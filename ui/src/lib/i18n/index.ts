// The interface texts of both languages and the formatters that the texts are used with; the choice
// of the page language (language.ts) is reached from here too.
import { en } from "./en";
import { zh } from "./zh";
import type { MessageTable, PageLanguage } from "./types";
import { formatNumber } from "@/lib/formatters";

export type { IdentityKind, MessageTable, PageLanguage } from "./types";
export {
  detectLocale,
  documentLanguage,
  languageTag,
  preferredLanguages,
  resolveLanguage,
  setDocumentLanguage,
} from "./language";

export const Messages: Record<PageLanguage, MessageTable> = { en, zh };

const TEN_THOUSAND = 10_000;

/** A word count as the texts show it: "1,500 words", "2 万字", "25,000 字". */
export function formatWords(count: number, language: PageLanguage): string {
  if (language === "zh") {
    if (count >= TEN_THOUSAND && count % TEN_THOUSAND === 0) return `${count / TEN_THOUSAND} 万字`;
    return `${formatNumber(count, "zh-CN")} 字`;
  }
  return `${formatNumber(count, "en")} ${count === 1 ? "word" : "words"}`;
}

/** An amount in fen as yuan, without trailing zeros: "¥19.9" or "19.9 元". */
export function formatYuan(fen: number, language: PageLanguage): string {
  const yuan = String(Math.round(fen) / 100);
  return language === "zh" ? `${yuan} 元` : `¥${yuan}`;
}

/** The page's own name for a plan id, else the name the service gave it. */
export function planDisplayName(messages: MessageTable, planId: string, serviceName: string): string {
  const names = messages.plan as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(names, planId) ? names[planId] : serviceName;
}
