// The start of the page's state in either window: the store's first load and the back end's events.
import { useEffect, useState } from "react";
import { errorText } from "@/lib/errors";
import { subscribeBackendEvents, useAppStore } from "@/lib/store";
import { subscribeUntilEnd } from "@/lib/useBackendEvent";

/** Loads the store and starts the back-end listeners once; answers the load's failure text. */
export function useStoreStartup(): string | null {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    useAppStore
      .getState()
      .load()
      .catch((error: unknown) => setFailure(errorText(error)));
    return subscribeUntilEnd(subscribeBackendEvents);
  }, []);
  return failure;
}
