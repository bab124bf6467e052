import { ChevronsDownUp, ChevronsUpDown, Pencil } from "lucide-react";
import type { ReactNode } from "react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { useMessages } from "@/lib/store";
import { cn } from "@/lib/utils";

export interface ShortcutOptionsMenuProps {
  trigger: ReactNode;
  header?: ReactNode;
  showHelp: boolean;
  onChange?: () => void;
  onToggleHelp: () => void;
}

/** Change the shortcut, and show or hide the shortcut help. */
export function ShortcutOptionsMenu({ trigger, header, showHelp, onChange, onToggleHelp }: ShortcutOptionsMenuProps) {
  const t = useMessages();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent align={showHelp ? "start" : "end"} sideOffset={6} className={cn(header ? "w-64" : "min-w-44")}>
        {header && (
          <>
            <div className="px-2 py-1.5 text-xs text-muted-foreground">{header}</div>
            <DropdownMenuSeparator />
          </>
        )}
        {onChange && (
          <DropdownMenuItem onSelect={onChange}>
            <Pencil size={14} aria-hidden />
            {t.start.changeShortcut}
          </DropdownMenuItem>
        )}
        <DropdownMenuItem onSelect={onToggleHelp}>
          {showHelp ? <ChevronsDownUp size={14} aria-hidden /> : <ChevronsUpDown size={14} aria-hidden />}
          {showHelp ? t.start.hideHelp : t.start.showHelp}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
