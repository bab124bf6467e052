import { LoaderIcon, SquareIcon } from "lucide-react";
import { useMessages } from "@/lib/store";
import type { Stage } from "@/lib/types";
import { cn } from "@/lib/utils";
import { Waveform } from "./Waveform";
import { formatElapsed } from "./waveform";
import { useElapsed } from "./useElapsed";

function ElapsedBadge() {
  return <>{formatElapsed(useElapsed(true))}</>;
}

export interface RecordingMeterProps {
  stage: Stage;
  level: number;
  stoppable?: boolean;
}

/** The waveform with its badge: elapsed time, a spinner, "done" or "failed". */
export function RecordingMeter({ stage, level, stoppable = false }: RecordingMeterProps) {
  const t = useMessages();
  let badge = null;
  if (stage === "recording") badge = <ElapsedBadge />;
  else if (stage === "transcribing") badge = <LoaderIcon size={16} aria-hidden className="animate-spin [animation-duration:1s]" />;
  else if (stage === "done") badge = t.stage.done;
  else if (stage === "error") badge = t.stage.failed;
  return (
    <div data-slot="recording-meter" className="flex w-full items-center gap-3">
      {stoppable && (
        <SquareIcon
          size={12}
          aria-hidden
          className={cn("shrink-0 fill-current transition-opacity duration-200", stage === "recording" ? "opacity-100" : "opacity-0")}
        />
      )}
      <Waveform stage={stage} level={level} height={22} className="min-w-0 flex-1" />
      <span
        data-slot="meter-badge"
        className={cn(
          "machine flex w-9 shrink-0 justify-center",
          stage === "error" ? "text-destructive" : "opacity-70",
        )}
      >
        {badge}
      </span>
    </div>
  );
}
