import { productLogo } from "@/lib/platform";
import { useMessages } from "@/lib/store";
import { useResolvedTheme } from "@/lib/useResolvedTheme";
import { KeyCaps } from "./KeyCaps";

export interface PaletteHint {
  keys: readonly string[];
  label: string;
  /** Each key does it alone (the arrows), rather than all of them together. */
  alternatives?: boolean;
}

/** The footer of the quick-actions palette and the shortcut list. */
export function PaletteFooter({ hints }: { hints: readonly PaletteHint[] }) {
  const t = useMessages();
  const theme = useResolvedTheme();
  return (
    <div className="flex items-center gap-4 border-t border-border bg-muted/40 px-4 py-2 text-[11px] text-muted-foreground">
      {hints.map((hint) => (
        <span key={hint.label} className="inline-flex items-center gap-1.5">
          <KeyCaps keys={hint.keys} large chord={!hint.alternatives} />
          {hint.label}
        </span>
      ))}
      <span className="ml-auto inline-flex items-center gap-1.5">
        <img src={theme === "dark" ? productLogo.dark : productLogo.light} alt="" className="h-5 w-auto" />
        <span className="text-[13px] font-medium text-foreground">{t.quick.brand}</span>
      </span>
    </div>
  );
}
