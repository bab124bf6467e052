import { Fragment } from "react";
import { isMac } from "@/lib/platform";
import { useMessages } from "@/lib/store";

/** The Start view's big key caps; "No shortcut" when there are none. */
export function ShortcutKeys({ keys }: { keys: readonly string[] | null }) {
  const t = useMessages();
  if (!keys || keys.length === 0) return <span className="machine">{t.start.noShortcut}</span>;
  return (
    <span data-slot="shortcut-keys" className="inline-flex items-center gap-2">
      {keys.map((key, index) => (
        <Fragment key={`${index}-${key}`}>
          {index > 0 && !isMac && <span className="font-mono text-[22px] font-medium text-muted-foreground">+</span>}
          <kbd className="inline-flex h-14 min-w-14 items-center justify-center rounded-xl border border-b-[3px] border-border bg-card px-4 font-mono text-[22px] font-medium transition-colors group-hover:border-primary">
            {key}
          </kbd>
        </Fragment>
      ))}
    </span>
  );
}
