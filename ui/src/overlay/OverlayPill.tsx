import { RecordingMeter } from "@/components/meter/RecordingMeter";
import { stageSurface } from "@/components/meter/stageSurface";
import { useAppStore } from "@/lib/store";
import { cn } from "@/lib/utils";

/** The overlay window's only content: a pill that follows the run's status and level. */
export function OverlayPill() {
  const stage = useAppStore((state) => state.status.stage);
  const level = useAppStore((state) => state.level);
  return (
    <div data-window="overlay" className="flex h-full w-full items-center justify-center p-3">
      <div
        data-slot="overlay-pill"
        data-stage={stage}
        className={cn(
          "flex h-[52px] w-full items-center rounded-full px-5 shadow-[0_10px_15px_-3px_rgb(0_0_0/0.1),0_4px_6px_-4px_rgb(0_0_0/0.1)]",
          stageSurface(stage),
          // A run's pill appears with the recording look at once: its window was hidden, so a fade
          // would start from the last run's colours.
          stage === "recording" && "transition-none",
        )}
      >
        <RecordingMeter stage={stage} level={level} />
      </div>
    </div>
  );
}
