// The text form of a shortcut as the settings store it ("Alt+Space", "Control+Shift+KeyD", "Escape",
// or a single-key name such as "MetaRight"), made from key events and shown as key labels.
import type { MessageTable } from "@/lib/i18n";
import { isMac } from "@/lib/platform";
import { currentMessages } from "@/lib/store";

/** The key event fields a shortcut is made of. */
export type ShortcutKeyEvent = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

const LONE_MODIFIERS = new Set(["Control", "Alt", "Shift", "Meta"]);
const FUNCTION_KEY = /^F\d{1,2}$/;

/** Whether the event is a modifier pressed on its own. */
export function isLoneModifier(event: Pick<KeyboardEvent, "key">): boolean {
  return LONE_MODIFIERS.has(event.key);
}

/**
 * The shortcut text of a key press, or null when it cannot make one: a lone modifier, a key with
 * no code, or (unless `unmodified`) a key without modifiers other than F1–F99.
 */
export function shortcutFromKeyEvent(event: ShortcutKeyEvent, unmodified = false): string | null {
  if (isLoneModifier(event)) return null;
  if (!event.code) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Control");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Super");
  if (parts.length === 0 && !unmodified && !FUNCTION_KEY.test(event.code)) return null;
  parts.push(event.code);
  return parts.join("+");
}

function keyLabel(part: string, mac: boolean, t: MessageTable): string {
  switch (part) {
    case "Control":
    case "Ctrl":
      return mac ? "⌃" : "Ctrl";
    case "Alt":
    case "Option":
      return mac ? "⌥" : "Alt";
    case "Shift":
      return mac ? "⇧" : "Shift";
    case "Super":
    case "Meta":
    case "Command":
    case "Cmd":
    case "CommandOrControl":
      return mac ? "⌘" : "Super";
    case "Escape":
      return "Esc";
    case "MetaRight":
      return t.shortcut.right(mac ? "⌘" : "Super");
    case "AltRight":
      return t.shortcut.right(mac ? "⌥" : "Alt");
    case "ControlRight":
      return t.shortcut.right(mac ? "⌃" : "Ctrl");
    case "Fn":
      return "Fn";
    default:
      return part.replace(/^Key/, "").replace(/^Digit/, "").replace(/^Numpad/, "num ");
  }
}

/** The key labels of a shortcut text, in the page language of the moment. */
export function shortcutKeys(text: string, mac: boolean = isMac, t: MessageTable = currentMessages()): string[] {
  return text.split("+").map((part) => keyLabel(part, mac, t));
}

/** A shortcut text as one display text; "Not set" when there is none. */
export function shortcutLabel(
  text: string | null | undefined,
  mac: boolean = isMac,
  t: MessageTable = currentMessages(),
): string {
  if (!text) return t.shortcut.notSet;
  return shortcutKeys(text, mac, t).join(mac ? " " : "+");
}

/** The prompt after a key that cannot make a shortcut. */
export function holdModifierHint(mac: boolean = isMac, t: MessageTable = currentMessages()): string {
  return mac ? t.shortcut.holdModifierMac : t.shortcut.holdModifierOther;
}
