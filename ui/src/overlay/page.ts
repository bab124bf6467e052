// The overlay window's page: its pill and the little of the app's state it follows (the run's stage
// and level, the theme and the interface language), read from the back end without the main window's
// store or views.
import { Api, BackendEvents } from "@/lib/api";
import { detectLocale, preferredLanguages, resolveLanguage, setDocumentLanguage } from "@/lib/i18n/language";
import { applyTheme, initTheme } from "@/lib/theme";
import type { AppSettings, DataChange, Status } from "@/lib/types";
import { listen } from "@/shell";
import { OverlayPill } from "./pill";

export interface OverlayPage {
  /** Settles once the back end's first answers are shown (or could not be had). */
  loaded: Promise<void>;
  /** Stops following the back end and ends the pill's timer and frames. */
  stop: () => void;
}

/** Draws the pill in `root` and follows the back end. */
export function startOverlayPage(root: HTMLElement): OverlayPage {
  // Until the back end answers, the page follows the system's appearance and the web view's language.
  initTheme();
  let systemLanguage = detectLocale(preferredLanguages());
  setDocumentLanguage(systemLanguage);
  const pill = new OverlayPill(root, systemLanguage);

  const follow = (settings: AppSettings) => {
    applyTheme(settings.theme);
    const language = resolveLanguage(settings.language, systemLanguage);
    setDocumentLanguage(language);
    pill.setLanguage(language);
  };

  const listening = [
    listen<Status>(BackendEvents.status, (status) => pill.show(status.stage)),
    listen<number>(BackendEvents.level, (level) => pill.setLevel(level)),
    listen<DataChange>(BackendEvents.dataChanged, (what) => {
      if (what === "settings") Api.getSettings().then(follow, () => {});
    }),
  ];

  const loaded = Promise.all([Api.getSettings(), Api.status(), Api.systemLanguage()]).then(
    ([settings, status, system]) => {
      systemLanguage = system;
      follow(settings);
      pill.show(status.stage);
    },
    // The pill stays at rest in the system's look; the main window tells the user why the app could not start.
    () => {},
  );

  const stop = () => {
    pill.stop();
    for (const listener of listening) listener.then((unlisten) => unlisten(), () => {});
  };
  return { loaded, stop };
}
