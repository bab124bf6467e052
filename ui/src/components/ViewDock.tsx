import type { LucideIcon } from "lucide-react";
import { useMessages } from "@/lib/store";
import { cn } from "@/lib/utils";
import { Tooltip, TooltipContent, TooltipTrigger } from "./ui/tooltip";

export interface DockItem<V extends string = string> {
  view: V;
  label: string;
  icon: LucideIcon;
}

export interface DockButtonProps<V extends string> {
  item: DockItem<V>;
  active: boolean;
  onSelect: (view: V) => void;
}

export function DockButton<V extends string>({ item, active, onSelect }: DockButtonProps<V>) {
  const Icon = item.icon;
  return (
    <div className="relative flex flex-col items-center">
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-label={item.label}
            aria-current={active ? "page" : undefined}
            data-tour={`dock-${item.view}`}
            data-state={active ? "active" : "inactive"}
            onClick={() => onSelect(item.view)}
            className={cn(
              "flex size-10 items-center justify-center rounded-xl transition-[transform,background-color,color] duration-150 outline-none",
              "hover:scale-105 active:scale-95 focus-visible:ring-2 focus-visible:ring-ring",
              active
                ? "bg-primary text-primary-foreground shadow-sm"
                : "text-muted-foreground hover:bg-foreground/5 hover:text-foreground",
            )}
          >
            <Icon size={18} aria-hidden />
          </button>
        </TooltipTrigger>
        <TooltipContent side="top">{item.label}</TooltipContent>
      </Tooltip>
      <span
        aria-hidden
        className={cn("absolute -bottom-2 size-1 rounded-full bg-foreground", active ? "opacity-70" : "opacity-0")}
      />
    </div>
  );
}

export interface ViewDockProps<V extends string> {
  items: readonly DockItem<V>[];
  trailing: readonly DockItem<V>[];
  current: V;
  onSelect: (view: V) => void;
}

/** The navigation between the main window's views, fixed at the bottom centre. */
export function ViewDock<V extends string>({ items, trailing, current, onSelect }: ViewDockProps<V>) {
  const t = useMessages();
  const groups = [items, trailing].filter((group) => group.length > 0);
  return (
    <nav
      aria-label={t.app.views}
      className="fixed bottom-3 left-1/2 z-40 flex -translate-x-1/2 items-center gap-2 rounded-[22px] border border-border/60 bg-card p-3 shadow-lg"
    >
      {groups.map((group, index) => (
        <div key={index} className="flex items-center gap-2">
          {index > 0 && <div aria-hidden className="mx-1 h-6 w-px bg-border" />}
          {group.map((item) => (
            <DockButton key={item.view} item={item} active={item.view === current} onSelect={onSelect} />
          ))}
        </div>
      ))}
    </nav>
  );
}
