import type { Stage } from "@/lib/types";

/** The colours of a surface that follows the run stage: the pill, the Try button, the microphone check. */
export function stageSurface(stage: Stage | string): string {
  const base = "border transition-colors duration-300";
  if (stage === "recording") return `${base} border-transparent bg-signal text-signal-ink`;
  if (stage === "error") return `${base} border-destructive/50 bg-card text-foreground`;
  return `${base} border-border bg-card text-foreground`;
}
