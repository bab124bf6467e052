// The start of the page's state in either window: the store's first load and the back end's events.
import { useEffect, useState } from "react";
import { errorText } from "@/lib/errors";
import { subscribeBackendEvents, useAppStore } from "@/lib/store";
import { subscribeUntilEnd } from "@/lib/useBackendEvent";

interface Startup {
  loaded: Promise<void>;
  stop: () => void;
}

function begin(): Startup {
  const loaded = useAppStore.getState().load();
  loaded.then(() => performance.mark("page-store"), () => {});
  // Its failure is shown by the root that takes it over.
  loaded.catch(() => {});
  return { loaded, stop: subscribeUntilEnd(subscribeBackendEvents) };
}

let early: Startup | null = null;

/**
 * Starts the store's load and the back end's listeners while the window's root is still loading, so
 * that the back end answers meanwhile; the root's `useStoreStartup` takes them over.
 */
export function startStoreEarly(): void {
  early = begin();
}

/** Loads the store and starts the back-end listeners once; answers the load's failure text. */
export function useStoreStartup(): string | null {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    const startup = early ?? begin();
    early = null;
    startup.loaded.catch((error: unknown) => setFailure(errorText(error)));
    return startup.stop;
  }, []);
  return failure;
}
