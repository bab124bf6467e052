import { TriangleAlert } from "lucide-react";
import { linkStyle } from "@/components/ui/button";
import { useMessages } from "@/lib/store";
import type { ShortcutProblem } from "@/lib/types";
import { cn } from "@/lib/utils";

export interface ShortcutNoticeProps {
  problem: ShortcutProblem;
  /** The cancel key's wording instead of the main shortcut's. */
  cancel?: boolean;
  /** Starts recording a new shortcut. */
  onChange: () => void;
  className?: string;
}

/** Says why a stored shortcut does nothing, with the way to change it beside. */
export function ShortcutNotice({ problem, cancel = false, onChange, className }: ShortcutNoticeProps) {
  const t = useMessages();
  const text =
    problem === "taken"
      ? cancel
        ? t.shortcut.cancelTaken
        : t.shortcut.taken
      : problem === "unwatched" && !cancel
        ? t.shortcut.unwatched
        : cancel
          ? t.shortcut.cancelUnusable
          : t.shortcut.unusable;
  return (
    <span role="status" data-slot="shortcut-notice" className={cn("inline text-destructive", className)}>
      <TriangleAlert size={13} aria-hidden className="mr-1 inline-block align-[-2px]" />
      {text}{" "}
      <button type="button" onClick={onChange} className={linkStyle}>
        {t.shortcut.change}
      </button>
    </span>
  );
}
