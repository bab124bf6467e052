import { useEffect, useRef } from "react";
import { listen } from "@/shell";

/** Listens to a back-end event for the life of the component, always calling the latest handler. */
export function useBackendEvent<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | null = null;
    let gone = false;
    listen<T>(event, (payload) => handlerRef.current(payload)).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [event, enabled]);
}
