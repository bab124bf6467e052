// What the main window does not show at start: History, Settings and the dialogs that open on
// request. Each is fetched, and its code run, the first time it is wanted, so a window resting on
// its Start view holds none of it; History alone is fetched ahead once the page is idle.
import { createElement, useEffect, useState, type ComponentType, type ReactNode } from "react";

/**
 * A component whose code is fetched when it is first drawn: it draws nothing until then, and the
 * component itself from the moment the code is there. (Not React's `lazy`: a boundary that waits on
 * it shows what it waited for up to 300 ms late.)
 */
function later<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> & { preload: () => void } {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const fetchOnce = () =>
    (loading ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  function Later(props: P) {
    const [component, setComponent] = useState<ComponentType<P> | null>(() => loaded);
    useEffect(() => {
      if (component) return;
      let current = true;
      fetchOnce().then(
        (fetched) => current && setComponent(() => fetched),
        (failure: unknown) => console.error("could not load a part of the page", failure),
      );
      return () => {
        current = false;
      };
    }, [component]);
    return component ? createElement(component, props) : null;
  }
  return Object.assign(Later, {
    preload: () => {
      fetchOnce().catch((failure: unknown) => console.error("could not load a part of the page", failure));
    },
  });
}

export const HistoryView = later(() => import("@/history/HistoryPage").then((m) => m.HistoryView));

/**
 * Fetches History's code once the page is idle after its first frame, so that its first visit does
 * not wait for it (about 40 kB; the libraries it draws with are loaded with the Start view already).
 */
export function preloadHistoryWhenIdle(): void {
  const load = () => HistoryView.preload();
  requestAnimationFrame(() => {
    if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(load, { timeout: 3_000 });
    else setTimeout(load, 1_000);
  });
}
export const SettingsPage = later(() => import("@/settings/SettingsPage").then((m) => m.SettingsPage));
export const PlansDialogHost = later(() => import("@/account/PlansDialog").then((m) => m.PlansDialogHost));
export const SignInDialog = later(() => import("@/account/SignIn").then((m) => m.SignInDialog));
export const SignOutDialog = later(() => import("@/account/AccountSection").then((m) => m.SignOutDialog));
export const QuickActions = later(() => import("@/quick/QuickActions").then((m) => m.QuickActions));
export const ShortcutList = later(() => import("@/quick/ShortcutList").then((m) => m.ShortcutList));

/**
 * Mounts `children` from the first time `asked` holds and keeps them mounted after, so that a dialog
 * closes with its own animation and keeps its state as before.
 */
export function OnceAsked({ asked, children }: { asked: boolean; children: ReactNode }) {
  const [wanted, setWanted] = useState(asked);
  if (asked && !wanted) setWanted(true);
  return wanted || asked ? children : null;
}
