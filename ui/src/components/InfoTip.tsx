import { InfoIcon } from "lucide-react";
import { Tooltip, TooltipContent, TooltipTrigger } from "./ui/tooltip";

export interface InfoTipProps {
  label: string;
  lines: readonly string[];
}

/** An info button whose tooltip holds a few lines of explanation. */
export function InfoTip({ label, lines }: InfoTipProps) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={label}
          className="inline-flex size-5 items-center justify-center rounded-full align-middle text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
        >
          <InfoIcon size={14} aria-hidden />
        </button>
      </TooltipTrigger>
      <TooltipContent
        side="bottom"
        align="start"
        className="w-72 border border-border bg-popover px-3 py-2 text-popover-foreground shadow-md"
      >
        <ul className="flex flex-col gap-1.5 text-xs leading-relaxed whitespace-normal">
          {lines.map((line, index) => (
            <li key={index}>{line}</li>
          ))}
        </ul>
      </TooltipContent>
    </Tooltip>
  );
}
