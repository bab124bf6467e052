// The page's root in both windows: the overlay or the main window's frame with its view dock.
import { House, ScrollText, Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { Toaster } from "sonner";
import { DragHeader } from "@/components/DragHeader";
import { ViewDock, type DockItem } from "@/components/ViewDock";
import { errorText } from "@/lib/errors";
import { isMac } from "@/lib/platform";
import { subscribeBackendEvents, useAppStore, useMessages } from "@/lib/store";
import { useResolvedTheme } from "@/lib/theme";
import { windowLabel } from "@/shell";

type View = "start" | "history" | "settings";

function useStoreStartup(): string | null {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    useAppStore
      .getState()
      .load()
      .catch((error: unknown) => setFailure(errorText(error)));
    subscribeBackendEvents().then(
      (unsubscribe) => {
        if (gone) unsubscribe();
        else stop = unsubscribe;
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return failure;
}

function Overlay() {
  useStoreStartup();
  return <div data-window="overlay" className="flex h-full items-center justify-center p-3" />;
}

function MainWindow() {
  const failure = useStoreStartup();
  const ready = useAppStore((state) => state.ready);
  const t = useMessages();
  const theme = useResolvedTheme();
  const [view, setView] = useState<View>("start");

  if (failure !== null) {
    return (
      <div data-window="main" className="flex h-full flex-col items-center justify-center p-8 text-[13px]">
        <p className="font-medium text-destructive">{t.app.couldNotStart}</p>
        <p className="mt-1 text-muted-foreground" data-selectable>
          {failure}
        </p>
      </div>
    );
  }
  if (!ready) return <div data-window="main" className="h-full" />;

  const items: DockItem<View>[] = [
    { view: "start", label: t.app.start, icon: House },
    { view: "history", label: t.app.history, icon: ScrollText },
  ];
  const trailing: DockItem<View>[] = [{ view: "settings", label: t.app.settings, icon: Settings }];
  return (
    <div data-window="main" data-view={view} className="flex h-full flex-col">
      <DragHeader />
      <main className="min-h-0 flex-1" />
      <ViewDock items={items} trailing={trailing} current={view} onSelect={setView} />
      <Toaster position="top-center" offset={isMac ? 44 : 12} theme={theme} />
    </div>
  );
}

export function App() {
  return windowLabel() === "overlay" ? <Overlay /> : <MainWindow />;
}
