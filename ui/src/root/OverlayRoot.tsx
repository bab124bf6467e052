// The overlay window's root: its pill and the state it follows, without the main window's views.
import { OverlayPill } from "@/overlay/OverlayPill";
import { useStoreStartup } from "./storeStartup";

export function OverlayRoot() {
  useStoreStartup();
  return <OverlayPill />;
}
