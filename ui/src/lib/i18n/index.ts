// The interface texts of both languages, the choice of the page language and the formatters that
// the texts are used with.
import { en } from "./en";
import { zh } from "./zh";
import type { MessageTable, PageLanguage } from "./types";
import { formatNumber } from "@/lib/formatters";

export type { IdentityKind, MessageTable, PageLanguage } from "./types";

export const Messages: Record<PageLanguage, MessageTable> = { en, zh };

/** The page language from a list of language tags: the first tag that is Chinese or English decides. */
export function detectLocale(tags: readonly string[]): PageLanguage {
  for (const tag of tags) {
    const lower = tag.toLowerCase();
    if (lower.startsWith("zh")) return "zh";
    if (lower.startsWith("en")) return "en";
  }
  return "en";
}

/** The web view's preferred languages, or its single preferred language when it has no list. */
export function preferredLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

/** A language setting of "zh" or "en" wins; anything else ("system" included) follows the system. */
export function resolveLanguage(setting: string | null | undefined, system: PageLanguage): PageLanguage {
  return setting === "zh" || setting === "en" ? setting : system;
}

export function languageTag(language: PageLanguage): "zh-CN" | "en" {
  return language === "zh" ? "zh-CN" : "en";
}

export function setDocumentLanguage(language: PageLanguage): void {
  document.documentElement.lang = languageTag(language);
}

/** The page language as the document states it, for code that cannot reach the store. */
export function documentLanguage(): PageLanguage {
  const lang = typeof document === "undefined" ? "" : document.documentElement.lang;
  return lang.toLowerCase().startsWith("zh") ? "zh" : "en";
}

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
