import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { setDocumentLanguage } from "./lib/i18n";
import { useAppStore } from "./lib/store";
import { initTheme } from "./lib/theme";
import { startStoreEarly } from "./root/storeStartup";
import "./index.css";

// The page's steps to its first drawn view, read by the measuring mode (lib/measure.ts).
performance.mark("page-script");
// Its first frame: a window waiting for its first show draws none (src/shell/first_show.h).
requestAnimationFrame(() => performance.mark("page-frame"));

// Until the store loads, the page follows the system's appearance and the web view's language.
initTheme();
setDocumentLanguage(useAppStore.getState().locale);

startStoreEarly();

// The main window's page; the overlay window has its own (overlay.html, overlay/main.ts).
void import("./App").then(({ App: Root, preloadHistoryWhenIdle }) => {
  performance.mark("page-root");
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  preloadHistoryWhenIdle();
});

// The benchmarks' walk: loaded only in the measuring mode, so that no window holds it in normal use.
if (window.__QUORVANE_MEASURE__) void import("./lib/measure").then((m) => m.measureWhenAsked());
