import type { MouseEvent, ReactNode } from "react";
import { isMac } from "@/lib/platform";
import { cn } from "@/lib/utils";
import { startDragging, toggleMaximize } from "@/shell";

export interface DragHeaderProps {
  children?: ReactNode;
  className?: string;
}

/**
 * The main window's drag strip under its transparent title bar (macOS only): pressing and moving
 * drags the window, a double click toggles maximizing. The left padding leaves room for the
 * window buttons.
 */
export function DragHeader({ children, className }: DragHeaderProps) {
  if (!isMac) return null;
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    // Controls placed in the header keep their clicks.
    if ((event.target as HTMLElement).closest("button, a, input, select, textarea, [data-no-drag]")) return;
    if (event.detail === 2) toggleMaximize();
    else startDragging();
  };
  return (
    <header
      data-drag-region
      onMouseDown={onMouseDown}
      className={cn("flex h-8 shrink-0 items-center border-b border-border pr-2 pl-[82px]", className)}
    >
      {children}
    </header>
  );
}
