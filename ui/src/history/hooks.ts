// Small hooks the History views share.
import { useEffect, useRef } from "react";
import { listen } from "@/shell";
import { BackendEvents } from "@/lib/api";
import { subscribeUntilEnd } from "@/lib/useBackendEvent";

/** Calls `onChange` for each "quorvane://data-changed" that names one of `kinds`, while mounted. */
export function useDataChanged(kinds: readonly string[], onChange: () => void): void {
  const key = kinds.join(",");
  useEffect(() => {
    const wanted = new Set(key.split(","));
    return subscribeUntilEnd(() =>
      listen<string>(BackendEvents.dataChanged, (what) => {
        if (wanted.has(what)) onChange();
      }),
    );
  }, [key, onChange]);
}

/**
 * Runs a menu item's action once the menu has closed and let go of the focus, so that a field the
 * action shows (an edit or a rename) keeps the focus. Pass `onCloseAutoFocus` to the menu content.
 */
export function useAfterMenuCloses(action: () => void): { schedule: () => void; onCloseAutoFocus: (event: Event) => void } {
  const pending = useRef(false);
  return {
    schedule: () => {
      pending.current = true;
    },
    onCloseAutoFocus: (event) => {
      if (!pending.current) return;
      pending.current = false;
      event.preventDefault();
      action();
    },
  };
}
