// Small hooks the History views share.
import { useEffect, useRef } from "react";
import { listen } from "@/shell";
import { BackendEvents } from "@/lib/api";
import { subscribeUntilEnd } from "@/lib/useBackendEvent";

/**
 * Counts, for the page's life, the "quorvane://data-changed" events that name one of `kinds`, also
 * while no view that shows them is open: a view's kept data is current while the count it was loaded
 * at is the count now. Counting begins at the first `count()`.
 */
export class ChangeCounter {
  private changes = 0;
  private stopWatching: (() => void) | null = null;

  constructor(private readonly kinds: readonly string[]) {}

  count(): number {
    this.watch();
    return this.changes;
  }

  /** Stops counting; for tests that start from an empty page. */
  stop(): void {
    this.stopWatching?.();
    this.stopWatching = null;
  }

  private watch(): void {
    if (this.stopWatching) return;
    let stopped = false;
    this.stopWatching = () => {
      stopped = true;
    };
    void listen<string>(BackendEvents.dataChanged, (what) => {
      if (this.kinds.includes(what)) this.changes++;
    }).then((unlisten) => {
      if (stopped) unlisten();
      else this.stopWatching = unlisten;
    });
  }
}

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
