import { useSyncExternalStore } from "react";
import { resolvedTheme, subscribeTheme, type ResolvedTheme } from "./theme";

/** The theme in effect; a component using it is drawn again when it changes. */
export function useResolvedTheme(): ResolvedTheme {
  return useSyncExternalStore(subscribeTheme, resolvedTheme, resolvedTheme);
}
