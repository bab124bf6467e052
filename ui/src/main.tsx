import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { setDocumentLanguage } from "./lib/i18n";
import { useAppStore } from "./lib/store";
import { measureWhenAsked } from "./lib/measure";
import { initTheme } from "./lib/theme";
import "./index.css";

// Until the store loads, the page follows the system's appearance and the web view's language.
initTheme();
setDocumentLanguage(useAppStore.getState().locale);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

void measureWhenAsked();
