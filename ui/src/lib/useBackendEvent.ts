import { useEffect, useRef } from "react";
import { listen } from "@/shell";

/**
 * Starts an asynchronous subscription and answers what ends it: a subscription that arrives after
 * the end is stopped at once, so an effect's cleanup never leaves a listener behind.
 */
export function subscribeUntilEnd(subscribe: () => Promise<() => void>): () => void {
  let stop: (() => void) | null = null;
  let ended = false;
  subscribe().then(
    (unsubscribe) => {
      if (ended) unsubscribe();
      else stop = unsubscribe;
    },
    () => {},
  );
  return () => {
    ended = true;
    stop?.();
  };
}

/** Listens to a back-end event for the life of the component, always calling the latest handler. */
export function useBackendEvent<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    if (!enabled) return;
    return subscribeUntilEnd(() => listen<T>(event, (payload) => handlerRef.current(payload)));
  }, [event, enabled]);
}
