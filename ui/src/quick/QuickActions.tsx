import * as DialogPrimitive from "@radix-ui/react-dialog";
import { House, Keyboard, Moon, Pencil, ScrollText, Search, Settings, Sun, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { KeyCaps } from "@/components/KeyCaps";
import { PaletteFooter } from "@/components/PaletteFooter";
import { isMac, primaryModifierLabel } from "@/lib/platform";
import { useAppStore, useMessages } from "@/lib/store";
import { useResolvedTheme } from "@/lib/useResolvedTheme";
import { cn } from "@/lib/utils";
import { actionMatches, moveSelection, type QuickActionId } from "./search";

export type MainView = "start" | "history" | "settings";

interface QuickAction {
  id: QuickActionId | "search";
  label: string;
  icon: LucideIcon;
  keys?: readonly string[];
  run: () => void;
}

interface QuickGroup {
  title: string;
  actions: QuickAction[];
}

/** The command palette: searches History, switches views and runs a few actions. */
export function QuickActions({ go }: { go: (view: MainView) => void }) {
  const t = useMessages();
  const open = useAppStore((state) => state.quickOpen);
  const setOpen = useAppStore((state) => state.setQuickOpen);
  const theme = useResolvedTheme();
  const [input, setInput] = useState("");
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const scrollOnMove = useRef(false);

  useEffect(() => {
    if (open) {
      setInput("");
      setSelected(0);
    }
  }, [open]);

  const query = input.trim();
  const groups = useMemo<QuickGroup[]>(() => {
    const store = useAppStore.getState;
    const mod = primaryModifierLabel;
    const search: QuickAction = {
      id: "search",
      label: query ? t.quick.searchFor(query) : t.quick.searchHistory,
      icon: Search,
      run: () => {
        go("history");
        store().setRequest({ kind: "search", query });
      },
    };
    const views: QuickAction[] = [
      { id: "start", label: t.app.start, icon: House, keys: [mod, "1"], run: () => go("start") },
      { id: "history", label: t.app.history, icon: ScrollText, keys: [mod, "2"], run: () => go("history") },
      { id: "settings", label: t.app.settings, icon: Settings, keys: [mod, "3"], run: () => go("settings") },
    ];
    const dark = theme === "dark";
    const actions: QuickAction[] = [
      { id: "shortcuts", label: t.quick.shortcuts, icon: Keyboard, keys: [mod, "/"], run: () => store().setShortcutsOpen(true) },
      {
        id: "changeShortcut",
        label: t.quick.changeShortcut,
        icon: Pencil,
        run: () => {
          go("start");
          store().setRequest({ kind: "changeShortcut" });
        },
      },
      {
        id: "theme",
        label: dark ? t.quick.toLight : t.quick.toDark,
        icon: dark ? Sun : Moon,
        run: () => void store().patchSettings({ theme: dark ? "light" : "dark" }).catch(() => {}),
      },
    ];
    const found = (list: QuickAction[]) => list.filter((a) => actionMatches(a.id as QuickActionId, a.label, query));
    return [
      { title: t.quick.groupSearch, actions: [search] },
      { title: t.quick.groupGo, actions: found(views) },
      { title: t.quick.groupActions, actions: found(actions) },
    ].filter((group) => group.actions.length > 0);
  }, [t, query, theme, go]);

  const visible = groups.flatMap((group) => group.actions);
  const current = Math.min(selected, visible.length - 1);

  useEffect(() => {
    if (!scrollOnMove.current) return;
    scrollOnMove.current = false;
    listRef.current?.querySelector("[data-selected=true]")?.scrollIntoView({ block: "nearest" });
  }, [current]);

  const runAction = (action: QuickAction) => {
    setOpen(false);
    action.run();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      scrollOnMove.current = true;
      setSelected(moveSelection(current, visible.length, event.key === "ArrowDown" ? 1 : -1));
    } else if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      const action = visible[current];
      if (action) runAction(action);
    }
  };

  let index = -1;
  return (
    <DialogPrimitive.Root open={open} onOpenChange={setOpen}>
      <DialogPrimitive.Portal>
        {/* Centred by layout, not by a -50% transform that can land on half a pixel and blur the text. */}
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 flex items-start justify-center bg-black/40 pt-[18vh]">
          <DialogPrimitive.Content
            aria-describedby={undefined}
            className="relative flex max-h-[calc(82vh-1.5rem)] w-full max-w-[28rem] flex-col overflow-hidden rounded-2xl border border-border bg-popover text-popover-foreground shadow-lg outline-none"
          >
            <DialogPrimitive.Title className="sr-only">{t.quick.title}</DialogPrimitive.Title>
            <div className="flex h-12 shrink-0 items-center gap-2 border-b border-border px-4">
              <Search size={16} aria-hidden className="text-muted-foreground" />
              <input
                autoFocus
                value={input}
                onChange={(event) => {
                  setInput(event.target.value);
                  setSelected(0);
                }}
                onKeyDown={onKeyDown}
                placeholder={t.quick.placeholder}
                aria-label={t.quick.placeholder}
                spellCheck={false}
                autoCorrect="off"
                autoCapitalize="off"
                autoComplete="off"
                className="h-full min-w-0 flex-1 bg-transparent text-[13px] outline-none placeholder:text-muted-foreground"
              />
            </div>
            <div ref={listRef} role="listbox" aria-label={t.quick.title} className="min-h-0 flex-1 overflow-y-auto p-2">
              {groups.map((group) => (
                <div key={group.title} role="group" aria-label={group.title} className="mb-1">
                  <div className="px-2 pt-1 pb-1 text-[11px] font-medium text-muted-foreground">{group.title}</div>
                  {group.actions.map((action) => {
                    index += 1;
                    const at = index;
                    const isSelected = at === current;
                    const Icon = action.icon;
                    return (
                      <div
                        key={action.id}
                        role="option"
                        aria-selected={isSelected}
                        data-selected={isSelected}
                        onMouseMove={() => at !== current && setSelected(at)}
                        onClick={() => runAction(action)}
                        className={cn(
                          "flex cursor-default items-center gap-3 rounded-lg px-2 py-1.5",
                          isSelected && "bg-accent text-accent-foreground",
                        )}
                      >
                        <span
                          className={cn(
                            "flex size-7 shrink-0 items-center justify-center rounded-md",
                            isSelected ? "bg-primary text-primary-foreground" : "bg-muted text-muted-foreground",
                          )}
                        >
                          <Icon size={14} aria-hidden />
                        </span>
                        <span className="min-w-0 flex-1 truncate text-[13px]">{action.label}</span>
                        {action.keys && <KeyCaps keys={action.keys} />}
                      </div>
                    );
                  })}
                </div>
              ))}
            </div>
            <PaletteFooter
              hints={[
                { keys: ["↑", "↓"], label: t.quick.select, alternatives: true },
                { keys: [isMac ? "↩" : "Enter"], label: t.quick.open },
                { keys: ["Esc"], label: t.quick.close },
              ]}
            />
          </DialogPrimitive.Content>
        </DialogPrimitive.Overlay>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
