// The main window's page root: its views, dialogs, keyboard shortcuts and navigation. The overlay
// window has a page of its own (overlay.html).
import { CircleAlert, CircleCheck, Info, LoaderIcon, TriangleAlert, House, ScrollText, Settings } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Toaster } from "sonner";
import { useExpiryReminder } from "@/account";
import { DragHeader } from "@/components/DragHeader";
import { storeHistoryLayout } from "@/history/layout";
import { ViewDock, type DockItem } from "@/components/ViewDock";
import { BackendEvents } from "@/lib/api";
import { isMac } from "@/lib/platform";
import { useAppStore, useMessages } from "@/lib/store";
import { useResolvedTheme } from "@/lib/useResolvedTheme";
import type { NavigateTarget } from "@/lib/types";
import { useBackendEvent } from "@/lib/useBackendEvent";
import type { MainView } from "@/quick/QuickActions";
import { useRightModifierForwarding } from "@/shortcuts/useRightModifierForwarding";
import { StartPage } from "@/start/StartPage";
import { Tour } from "@/start/Tour";
import { useUpdateToast } from "@/start/useUpdateToast";
import { windowKeyAction } from "./keys";
import { HistoryView, OnceAsked, PlansDialogHost, QuickActions, SettingsPage, ShortcutList, SignInDialog, SignOutDialog } from "./later";
import { useStoreStartup } from "./storeStartup";

function useWindowKeys(show: (view: MainView) => void): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = windowKeyAction(event);
      if (!action) return;
      event.preventDefault();
      const store = useAppStore.getState();
      if (action === "shortcuts") store.setShortcutsOpen(!store.shortcutsOpen);
      else if (action === "quick") store.setQuickOpen(!store.quickOpen);
      else show(action);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [show]);
}

function MainWindow({ failure }: { failure: string | null }) {
  const ready = useAppStore((state) => state.ready);
  const t = useMessages();
  const theme = useResolvedTheme();
  const [view, setView] = useState<MainView>("start");
  const show = useCallback((next: MainView) => setView(next), []);
  const plansOpen = useAppStore((state) => state.plansOpen);
  const signInOpen = useAppStore((state) => state.signInOpen);
  const signOutOpen = useAppStore((state) => state.signOutOpen);
  const shortcutsOpen = useAppStore((state) => state.shortcutsOpen);
  const quickOpen = useAppStore((state) => state.quickOpen);
  useWindowKeys(show);

  useBackendEvent<NavigateTarget | string>(BackendEvents.navigate, (target) => {
    const store = useAppStore.getState();
    switch (target) {
      case "start":
      case "history":
      case "settings":
        setView(target);
        return;
      case "sign-in":
        store.setSignInOpen(true);
        void store.refreshAccount();
        return;
      case "plans":
        setView("start");
        void store.openPlans();
        void store.refreshAccount();
        return;
    }
  });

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

  const items: DockItem<MainView>[] = [
    { view: "start", label: t.app.start, icon: House },
    { view: "history", label: t.app.history, icon: ScrollText },
  ];
  const trailing: DockItem<MainView>[] = [{ view: "settings", label: t.app.settings, icon: Settings }];
  const openHistoryList = () => {
    storeHistoryLayout("list");
    setView("history");
  };

  return (
    <div data-window="main" data-view={view} className="flex h-full flex-col">
      <DragHeader />
      <main className="relative min-h-0 flex-1 overflow-hidden">
        {view === "history" ? (
          <HistoryView />
        ) : (
          <div className="h-full overflow-y-auto pt-7">
            {view === "start" ? <StartPage onSettings={() => setView("settings")} onHistory={openHistoryList} /> : <SettingsPage />}
          </div>
        )}
      </main>
      <ViewDock items={items} trailing={trailing} current={view} onSelect={setView} />
      {view === "start" && <Tour />}
      <OnceAsked asked={plansOpen}>
        <PlansDialogHost />
      </OnceAsked>
      <OnceAsked asked={signInOpen}>
        <SignInDialog />
      </OnceAsked>
      <OnceAsked asked={shortcutsOpen}>
        <ShortcutList />
      </OnceAsked>
      <OnceAsked asked={quickOpen}>
        <QuickActions go={show} />
      </OnceAsked>
      <OnceAsked asked={signOutOpen}>
        <SignOutDialog />
      </OnceAsked>
      <Toaster
        position="top-center"
        offset={isMac ? 44 : 12}
        theme={theme}
        toastOptions={{ className: "!bg-popover !text-popover-foreground !border-border" }}
        icons={{
          success: <CircleCheck size={16} aria-hidden />,
          info: <Info size={16} aria-hidden />,
          warning: <TriangleAlert size={16} aria-hidden />,
          error: <CircleAlert size={16} aria-hidden />,
          loading: <LoaderIcon size={16} aria-hidden className="animate-spin" />,
        }}
      />
    </div>
  );
}

/** The root of the main window's page. */
export function AppRoot() {
  const failure = useStoreStartup();
  useExpiryReminder();
  useUpdateToast();
  useRightModifierForwarding();
  return <MainWindow failure={failure} />;
}
