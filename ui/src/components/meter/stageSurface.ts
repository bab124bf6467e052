import type { Stage } from "@/lib/types";

/**
 * The colours of a surface that follows the run stage: the pill, the Try button, the microphone check.
 * They fade from one stage's into the next's, unless `fade` is false: then they change at once.
 */
export function stageSurface(stage: Stage | string, fade = true): string {
  const base = `border ${fade ? "transition-colors duration-300" : "transition-none"}`;
  if (stage === "recording") return `${base} border-transparent bg-signal text-signal-ink`;
  if (stage === "error") return `${base} border-destructive/50 bg-card text-foreground`;
  return `${base} border-border bg-card text-foreground`;
}
