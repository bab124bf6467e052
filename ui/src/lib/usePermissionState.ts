import { useCallback, useEffect, useState } from "react";
import { Api } from "./api";
import { useAppStore } from "./store";

export interface PermissionState {
  /** null while unknown or when the check failed. */
  accessibility: boolean | null;
  inputMonitoringMissing: boolean;
  globeKeyTaken: boolean;
  setAccessibility: (value: boolean | null) => void;
  setInputMonitoringMissing: (value: boolean) => void;
}

/**
 * The Accessibility and Input Monitoring permissions and whether the system has the Globe key,
 * checked when the view mounts, when the main shortcut changes and whenever the window gets the
 * focus (so that returning from the system's settings shows a grant at once).
 */
export function usePermissionState(): PermissionState {
  const mainShortcut = useAppStore((state) => state.settings?.mainShortcut);
  const [accessibility, setAccessibility] = useState<boolean | null>(null);
  const [inputMonitoringMissing, setInputMonitoringMissing] = useState(false);
  const [globeKeyTaken, setGlobeKeyTaken] = useState(false);

  const recheck = useCallback(() => {
    Api.accessibilityGranted().then(setAccessibility, () => setAccessibility(null));
    Api.inputMonitoringMissing().then(setInputMonitoringMissing, () => setInputMonitoringMissing(false));
    if (mainShortcut === "Fn") Api.globeKeyTaken().then(setGlobeKeyTaken, () => setGlobeKeyTaken(false));
    else setGlobeKeyTaken(false);
  }, [mainShortcut]);

  useEffect(() => {
    recheck();
    window.addEventListener("focus", recheck);
    return () => window.removeEventListener("focus", recheck);
  }, [recheck]);

  return { accessibility, inputMonitoringMissing, globeKeyTaken, setAccessibility, setInputMonitoringMissing };
}
