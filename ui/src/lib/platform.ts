// Facts about the platform the page runs on and fixed values the views share.
import logoLight from "@/assets/logo.png";
import logoDark from "@/assets/logo-dark.png";

function platformText(): string {
  if (typeof navigator === "undefined") return "";
  return navigator.platform.toLowerCase();
}

export const isMac: boolean = platformText().includes("mac");
export const isWindows: boolean = platformText().startsWith("win");
export const isLinux: boolean = platformText().includes("linux");

/** Right-hand modifiers alone can be the shortcut where the back end watches raw keys; Fn only on macOS. */
export const singleKeysOffered: boolean = isMac || isWindows || isLinux;
/** Where the single keys are right Ctrl and right Alt (no Fn). */
export const ctrlAltSingleKeys: boolean = isWindows || isLinux;

/** The single-key hint of the shortcut settings where the single keys are right Ctrl and right Alt (and right Super on Linux). */
export function singleKeyHint(t: { shortcutHintWindows: string; shortcutHintLinux: string }): string {
  return isLinux ? t.shortcutHintLinux : t.shortcutHintWindows;
}

/** The label of the key that the window's own shortcuts are held with. */
export const primaryModifierLabel: string = isMac ? "⌘" : "Ctrl";

/** The preset id of the maker's built-in speech service. */
export const BUILTIN_PRESET_ID = "quorvane";

export const productLogo = { light: logoLight, dark: logoDark } as const;
export { default as appIcon } from "@/assets/icon.png";
