// The page language: its choice from the settings and the system, and the document's language tag.
// Apart from the interface texts, so that a page can follow the language without loading them.
import type { PageLanguage } from "./types";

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
