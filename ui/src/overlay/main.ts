// The overlay window's page (overlay.html): only its pill, with the main window's style sheet.
import "../index.css";
import { startOverlayPage } from "./page";

startOverlayPage(document.getElementById("root")!);
