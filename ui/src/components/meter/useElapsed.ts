import { useEffect, useState } from "react";

/** Milliseconds since `active` last turned true, ticking every 250 ms; keeps its value once it turns false. */
export function useElapsed(active: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!active) return;
    const started = Date.now();
    setElapsed(0);
    const timer = window.setInterval(() => setElapsed(Date.now() - started), 250);
    return () => window.clearInterval(timer);
  }, [active]);
  return elapsed;
}
