import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, CornerDownLeft, type LucideIcon } from "lucide-react";
import { Fragment, type ReactNode } from "react";
import { isMac } from "@/lib/platform";
import { cn } from "@/lib/utils";

const ARROWS: Record<string, LucideIcon> = {
  "↑": ArrowUp,
  "↓": ArrowDown,
  "←": ArrowLeft,
  "→": ArrowRight,
  "↩": CornerDownLeft,
};

export interface KeyCapsProps {
  keys: readonly string[];
  large?: boolean;
  /** The keys are pressed together (off macOS a "+" joins them); false for keys that each do it alone. */
  chord?: boolean;
  className?: string;
}

/** Key labels drawn as key caps in one line; off macOS a "+" joins the keys of a chord. */
export function KeyCaps({ keys, large = false, chord = true, className }: KeyCapsProps) {
  return (
    <span data-slot="key-caps" className={cn("inline-flex items-center gap-1 whitespace-nowrap align-middle", className)}>
      {keys.map((key, index) => {
        const Icon = ARROWS[key];
        return (
          <Fragment key={`${index}-${key}`}>
            {index > 0 && chord && !isMac && <span className="text-[11px] text-muted-foreground">+</span>}
            <kbd
              className={cn(
                "inline-flex h-5 min-w-5 items-center justify-center rounded-[5px] border border-b-2 border-border bg-card font-mono font-medium text-foreground",
                large ? "px-1 text-[11.5px]" : "px-1.5 text-[11px]",
              )}
            >
              {Icon ? <Icon aria-label={key} role="img" strokeWidth={2.75} size={large ? 14 : 12} /> : key}
            </kbd>
          </Fragment>
        );
      })}
    </span>
  );
}

/**
 * A text whose literal "{keys}" is shown as key caps of `keys`; with no keys, the fallback text is
 * shown in the machine style instead.
 */
export function textWithKeys(text: string, keys: readonly string[], fallback = ""): ReactNode {
  const at = text.indexOf("{keys}");
  if (at < 0) return text;
  const caps = keys.length > 0 ? <KeyCaps keys={keys} /> : <span className="machine">{fallback}</span>;
  return (
    <>
      {text.slice(0, at)}
      {caps}
      {text.slice(at + "{keys}".length)}
    </>
  );
}
