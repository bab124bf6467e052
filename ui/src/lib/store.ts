// The page's global store: what the back end told the page, the dialogs that are open, and the
// rules that keep both in step with the back end's events. Each window's page has its own store.
import { create } from "zustand";
import { listen } from "@/shell";
import { Api, BackendEvents } from "./api";
import { errorText } from "./errors";
import {
  Messages,
  detectLocale,
  languageTag,
  preferredLanguages,
  resolveLanguage,
  setDocumentLanguage,
  type MessageTable,
  type PageLanguage,
} from "./i18n";
import { BUILTIN_PRESET_ID } from "./platform";
import { applyTheme } from "./theme";
import type { AccountInfo, AppSettings, DataChange, PlanCatalogue, Preset, ProviderRecord, Status } from "./types";

export const initialStatus: Status = { stage: "idle", message: null, code: null };

export type AccountState =
  | { state: "loading" }
  | { state: "ready"; account: AccountInfo | null }
  | { state: "failed"; message: string };

/** A one-shot request from one view to another, such as a History search handed over by the palette. */
export type ViewRequest = { kind: string; [key: string]: unknown };

export type PlansIntent = "renew";

export interface AppStoreData {
  ready: boolean;
  status: Status;
  level: number;
  settings: AppSettings | null;
  providers: ProviderRecord[];
  presets: Preset[];
  locale: PageLanguage;
  systemLocale: PageLanguage;
  account: AccountState;
  plansOpen: boolean;
  catalogue: PlanCatalogue | null;
  plansIntent: PlansIntent | null;
  signInOpen: boolean;
  signOutOpen: boolean;
  shortcutsOpen: boolean;
  quickOpen: boolean;
  request: ViewRequest | null;
}

export interface AppStoreActions {
  load: () => Promise<void>;
  refreshCatalogue: () => Promise<PlanCatalogue>;
  openPlans: (intent?: PlansIntent | null) => Promise<void>;
  refreshAccount: () => Promise<void>;
  refreshProviders: () => Promise<void>;
  patchSettings: (partial: Partial<AppSettings>) => Promise<void>;
  setPlansOpen: (open: boolean) => void;
  setSignInOpen: (open: boolean) => void;
  setShortcutsOpen: (open: boolean) => void;
  setQuickOpen: (open: boolean) => void;
  setRequest: (request: ViewRequest | null) => void;
  setSignOutOpen: (open: boolean) => void;
}

export type AppStore = AppStoreData & AppStoreActions;

/** The store's first values; the page language comes from the web view until the store loads. */
export function initialStoreData(): AppStoreData {
  const locale = detectLocale(preferredLanguages());
  return {
    ready: false,
    status: initialStatus,
    level: 0,
    settings: null,
    providers: [],
    presets: [],
    locale,
    systemLocale: locale,
    account: { state: "loading" },
    plansOpen: false,
    catalogue: null,
    plansIntent: null,
    signInOpen: false,
    signOutOpen: false,
    shortcutsOpen: false,
    quickOpen: false,
    request: null,
  };
}

export const useAppStore = create<AppStore>()((set, get) => ({
  ...initialStoreData(),

  load: async () => {
    const [settings, providers, presets, status, systemLocale] = await Promise.all([
      Api.getSettings(),
      Api.listProviders(),
      Api.providerPresets(),
      Api.status(),
      Api.systemLanguage(),
    ]);
    applyTheme(settings.theme);
    const locale = resolveLanguage(settings.language, systemLocale);
    setDocumentLanguage(locale);
    set({ settings, providers, presets, status, systemLocale, locale, ready: true });
    void get().refreshAccount();
    get().refreshCatalogue().catch(() => {});
  },

  refreshCatalogue: async () => {
    const catalogue = await Api.plans();
    set({ catalogue });
    return catalogue;
  },

  openPlans: async (intent) => {
    set({ plansIntent: intent ?? null });
    if (get().catalogue) {
      set({ plansOpen: true });
      get().refreshCatalogue().catch(() => {});
      return;
    }
    try {
      await get().refreshCatalogue();
      set({ plansOpen: true });
    } catch (failure) {
      // The toasts' library is loaded here only when needed: the overlay's pill shares this store and shows none.
      const { showError } = await import("./showError");
      showError(failure);
    }
  },

  refreshAccount: async () => {
    try {
      const account = await Api.account();
      set({ account: { state: "ready", account } });
    } catch (failure) {
      set({ account: { state: "failed", message: errorText(failure) } });
    }
  },

  refreshProviders: async () => {
    const providers = await Api.listProviders();
    set({ providers });
  },

  patchSettings: async (partial) => {
    const current = get().settings;
    if (!current) return;
    const merged: AppSettings = { ...current, ...partial };
    set({ settings: merged });
    if (partial.theme) applyTheme(partial.theme);
    if (partial.language) applyPageLanguage(resolveLanguage(partial.language, get().systemLocale));
    const saved = await Api.saveSettings(merged);
    set({ settings: saved });
    if (partial.language) {
      // Preset labels come from the back end in its own language, which the save just changed.
      try {
        set({ presets: await Api.providerPresets() });
      } catch {
        // The save itself succeeded; the old labels stay until the next load.
      }
    }
  },

  setPlansOpen: (plansOpen) => set({ plansOpen }),
  setSignInOpen: (signInOpen) => set({ signInOpen }),
  setShortcutsOpen: (shortcutsOpen) => set({ shortcutsOpen }),
  setQuickOpen: (quickOpen) => set({ quickOpen }),
  setRequest: (request) => set({ request }),
  setSignOutOpen: (signOutOpen) => set({ signOutOpen }),
}));

/** Makes a language the page's language: the document's and the store's. */
export function applyPageLanguage(language: PageLanguage): void {
  setDocumentLanguage(language);
  useAppStore.setState({ locale: language });
}

async function onDataChanged(what: DataChange | string): Promise<void> {
  const store = useAppStore.getState();
  switch (what) {
    case "history": // a run may have used words of the plan
    case "account":
      await store.refreshAccount();
      return;
    case "providers":
      await store.refreshProviders();
      return;
    case "settings": {
      const settings = await Api.getSettings();
      useAppStore.setState({ settings });
      applyPageLanguage(resolveLanguage(settings.language, useAppStore.getState().systemLocale));
      return;
    }
    default:
      // "takes" and "folders" belong to the views that show them.
      return;
  }
}

function swallow(work: Promise<void>): void {
  work.catch(() => {});
}

/** Starts the store's three back-end listeners; the answer stops all three. */
export async function subscribeBackendEvents(): Promise<() => void> {
  const stops = await Promise.all([
    listen<Status>(BackendEvents.status, (status) => {
      useAppStore.setState({ status });
      if (status?.code === "unauthorized") swallow(useAppStore.getState().refreshAccount());
    }),
    listen<number>(BackendEvents.level, (level) => useAppStore.setState({ level })),
    listen<DataChange>(BackendEvents.dataChanged, (what) => swallow(onDataChanged(what))),
  ]);
  return () => stops.forEach((stop) => stop());
}

/** True when the default speech provider is a record of the built-in service. */
export function useBuiltInSelected(): boolean {
  return useAppStore((state) => {
    const id = state.settings?.defaultTranscriptionProviderId;
    if (!id) return false;
    return state.providers.some((provider) => provider.id === id && provider.preset === BUILTIN_PRESET_ID);
  });
}

/** The texts of the page language; a view using them is drawn again when the language changes. */
export function useMessages(): MessageTable {
  return Messages[useAppStore((state) => state.locale)];
}

/** The texts of the page language, read once, for code outside views. */
export function currentMessages(): MessageTable {
  return Messages[useAppStore.getState().locale];
}

/** The locale the views format dates and numbers with. */
export function useDateLocale(): "zh-CN" | "en" {
  return languageTag(useAppStore((state) => state.locale));
}
