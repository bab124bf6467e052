import { useCallback, useEffect, useState } from "react";
import { Api, BackendEvents } from "@/lib/api";
import { useAppStore } from "@/lib/store";
import type { ShortcutProblems } from "@/lib/types";
import { useBackendEvent } from "@/lib/useBackendEvent";

const NONE: ShortcutProblems = { main: null, cancel: null };

/**
 * What the back end could not set up of the stored shortcuts (a combination another application
 * holds, say), asked when the view mounts, when either shortcut changes, when the window gets the
 * focus and whenever the back end announces a change.
 */
export function useShortcutProblems(): ShortcutProblems {
  const mainShortcut = useAppStore((state) => state.settings?.mainShortcut);
  const cancelShortcut = useAppStore((state) => state.settings?.cancelShortcut);
  const [problems, setProblems] = useState<ShortcutProblems>(NONE);

  const recheck = useCallback(() => {
    Api.shortcutProblems().then(
      (answer) => setProblems({ main: answer?.main ?? null, cancel: answer?.cancel ?? null }),
      () => setProblems(NONE),
    );
  }, []);

  useEffect(() => {
    recheck();
    window.addEventListener("focus", recheck);
    return () => window.removeEventListener("focus", recheck);
  }, [recheck, mainShortcut, cancelShortcut]);

  useBackendEvent<string>(BackendEvents.dataChanged, (what) => {
    if (what === "shortcuts") recheck();
  });

  return problems;
}
