// Small hooks the History views share.
import { createElement, useEffect, useRef, useState, type ReactNode } from "react";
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

/** Rows drawn at first, and added each time the end of the drawn rows comes near the view. */
export const ROWS_PER_STEP = 40;

/**
 * Draws a long list in steps, so that it shows as fast as a short one: `limit` is how many of the
 * `total` rows to draw, ROWS_PER_STEP at first and ROWS_PER_STEP more each time `more` (to be put
 * after the drawn rows; nothing once all are drawn) comes within 800 px of the view. Where the
 * browser cannot tell that, every row is drawn.
 */
export function useRowsInSteps(total: number): { limit: number; more: ReactNode } {
  const [drawn, setDrawn] = useState(ROWS_PER_STEP);
  const end = useRef<HTMLDivElement>(null);
  const watched = typeof IntersectionObserver !== "undefined";
  const limit = watched ? drawn : total;

  useEffect(() => {
    const marker = end.current;
    if (!marker || !watched || limit >= total) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setDrawn((n) => n + ROWS_PER_STEP);
      },
      { rootMargin: "800px 0px" },
    );
    observer.observe(marker);
    return () => observer.disconnect();
  }, [watched, limit, total]);

  return { limit, more: limit < total ? createElement("div", { ref: end, "data-slot": "more-takes", className: "h-px" }) : null };
}
