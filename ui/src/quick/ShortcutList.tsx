import { Check, Command, House, Keyboard, Mic, ScrollText, Settings, Undo2, X, Zap, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { KeyCaps } from "@/components/KeyCaps";
import { PaletteFooter } from "@/components/PaletteFooter";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { isMac, primaryModifierLabel } from "@/lib/platform";
import { useAppStore, useMessages } from "@/lib/store";
import { shortcutKeys } from "@/shortcuts/shortcut";

export function ShortcutListSection({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-1">
      <h3 className="px-1 text-[11px] font-medium text-muted-foreground">{title}</h3>
      {children}
    </section>
  );
}

export function ShortcutListRow({ icon: Icon, label, children }: { icon: LucideIcon; label: string; children: ReactNode }) {
  return (
    <div data-slot="shortcut-row" className="flex items-center gap-3 rounded-md px-1 py-1">
      <span className="flex size-7 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground">
        <Icon size={14} aria-hidden />
      </span>
      <span className="min-w-0 flex-1 truncate text-[13px]">{label}</span>
      <span className="flex shrink-0 items-center gap-1.5 text-[11px] text-muted-foreground">{children}</span>
    </div>
  );
}

/** The dictation shortcuts of the settings and the window's own keyboard shortcuts. */
export function ShortcutList() {
  const t = useMessages();
  const open = useAppStore((state) => state.shortcutsOpen);
  const setOpen = useAppStore((state) => state.setShortcutsOpen);
  const settings = useAppStore((state) => state.settings);
  const mod = primaryModifierLabel;
  const enter = isMac ? "↩" : "Enter";
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent
        showClose={false}
        aria-describedby={undefined}
        className="flex max-h-[calc(100vh-3rem)] max-w-[28rem] flex-col gap-0 overflow-hidden rounded-2xl p-0"
      >
        <DialogTitle className="px-5 pt-4 pb-2">{t.shortcuts.title}</DialogTitle>
        <div className="flex min-h-0 flex-col gap-4 overflow-y-auto px-4 pb-4">
          <ShortcutListSection title={t.shortcuts.dictation}>
            {settings?.mainShortcut ? (
              <ShortcutListRow icon={Mic} label={settings.activation === "pushToTalk" ? t.shortcuts.hold : t.shortcuts.startStop}>
                <KeyCaps keys={shortcutKeys(settings.mainShortcut)} />
              </ShortcutListRow>
            ) : null}
            {settings?.cancelShortcut ? (
              <ShortcutListRow icon={X} label={t.shortcuts.cancel}>
                <KeyCaps keys={shortcutKeys(settings.cancelShortcut)} />
              </ShortcutListRow>
            ) : null}
          </ShortcutListSection>
          <ShortcutListSection title={t.shortcuts.window}>
            <ShortcutListRow icon={House} label={t.shortcuts.home}>
              <KeyCaps keys={[mod, "1"]} />
            </ShortcutListRow>
            <ShortcutListRow icon={ScrollText} label={t.shortcuts.history}>
              <KeyCaps keys={[mod, "2"]} />
            </ShortcutListRow>
            <ShortcutListRow icon={Settings} label={t.shortcuts.settings}>
              <KeyCaps keys={[mod, "3"]} />
              {t.shortcuts.or}
              <KeyCaps keys={[mod, ","]} />
            </ShortcutListRow>
            <ShortcutListRow icon={isMac ? Command : Zap} label={t.shortcuts.quick}>
              <KeyCaps keys={[mod, "K"]} />
            </ShortcutListRow>
            <ShortcutListRow icon={Keyboard} label={t.shortcuts.list}>
              <KeyCaps keys={[mod, "/"]} />
            </ShortcutListRow>
          </ShortcutListSection>
          <ShortcutListSection title={t.shortcuts.editing}>
            <ShortcutListRow icon={Check} label={t.shortcuts.save}>
              <KeyCaps keys={[mod, enter]} />
            </ShortcutListRow>
            <ShortcutListRow icon={Undo2} label={t.shortcuts.discard}>
              <KeyCaps keys={["Esc"]} />
            </ShortcutListRow>
          </ShortcutListSection>
        </div>
        <PaletteFooter hints={[{ keys: ["Esc"], label: t.quick.close }]} />
      </DialogContent>
    </Dialog>
  );
}
