// The page's theme: the setting, the system's appearance while the setting is "system", and the
// class "dark" on the document root that the style sheet's tokens follow.
import type { ThemeSetting } from "./types";

export type ResolvedTheme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

let setting: ThemeSetting = "system";
let resolved: ResolvedTheme = "light";
const listeners = new Set<() => void>();
let query: MediaQueryList | null = null;

function systemTheme(): ResolvedTheme {
  return query?.matches ? "dark" : "light";
}

function apply(): void {
  resolved = setting === "system" ? systemTheme() : setting;
  const root = document.documentElement;
  root.classList.toggle("dark", resolved === "dark");
  root.style.colorScheme = resolved;
  for (const listener of listeners) listener();
}

function onSystemChange(): void {
  if (setting === "system") apply();
}

/** Starts following the system's appearance; called once when the page starts. */
export function initTheme(): void {
  if (!query && typeof window !== "undefined" && typeof window.matchMedia === "function") {
    query = window.matchMedia(DARK_QUERY);
    query.addEventListener("change", onSystemChange);
  }
  apply();
}

/** Makes a theme setting the page's theme; anything but "light" or "dark" follows the system. */
export function applyTheme(theme: ThemeSetting | string): void {
  setting = theme === "light" || theme === "dark" ? theme : "system";
  if (!query) initTheme();
  else apply();
}

export function resolvedTheme(): ResolvedTheme {
  return resolved;
}

/** Calls the listener whenever the theme in effect may have changed; the answer stops it. */
export function subscribeTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
