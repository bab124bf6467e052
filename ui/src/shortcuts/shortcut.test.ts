import { Messages } from "@/lib/i18n";
import { holdModifierHint, shortcutFromKeyEvent, shortcutKeys, shortcutLabel, type ShortcutKeyEvent } from "./shortcut";

function key(code: string, mods: Partial<ShortcutKeyEvent> = {}, keyName = code): ShortcutKeyEvent {
  return { key: keyName, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

describe("shortcutFromKeyEvent", () => {
  it.each([
    ["Shift and Option held while Space is pressed", key("Space", { shiftKey: true, altKey: true }, " "), false, "Alt+Shift+Space"],
    ["every modifier, in the fixed order", key("KeyD", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }, "d"), false, "Control+Alt+Shift+Super+KeyD"],
    ["Command with a digit", key("Digit1", { metaKey: true }, "1"), false, "Super+Digit1"],
    ["Space alone", key("Space", {}, " "), false, null],
    ["F7 alone", key("F7"), false, "F7"],
    ["F12 alone", key("F12"), false, "F12"],
    ["Escape alone in the cancel-key capture", key("Escape"), true, "Escape"],
    ["Q alone in the cancel-key capture", key("KeyQ", {}, "q"), true, "KeyQ"],
    ["a lone modifier", key("ShiftLeft", { shiftKey: true }, "Shift"), false, null],
    ["a lone modifier in the cancel-key capture", key("ControlRight", { ctrlKey: true }, "Control"), true, null],
    ["a key without a code", key("", { ctrlKey: true }, "Unidentified"), false, null],
  ])("%s", (_name, event, unmodified, text) => {
    expect(shortcutFromKeyEvent(event, unmodified)).toBe(text);
  });
});

describe("shortcutKeys and shortcutLabel", () => {
  const en = Messages.en;
  const zh = Messages.zh;
  it.each([
    ["Control+Shift+KeyD", true, ["⌃", "⇧", "D"]],
    ["Control+Shift+KeyD", false, ["Ctrl", "Shift", "D"]],
    ["Super+Digit1", true, ["⌘", "1"]],
    ["Super+Digit1", false, ["Super", "1"]],
    ["CommandOrControl+KeyK", true, ["⌘", "K"]],
    ["CommandOrControl+KeyK", false, ["Super", "K"]],
    ["Alt+Numpad4", false, ["Alt", "num 4"]],
    ["Escape", false, ["Esc"]],
    ["AltRight", true, ["Right ⌥"]],
    ["AltRight", false, ["Right Alt"]],
    ["ControlRight", false, ["Right Ctrl"]],
    ["Fn", false, ["Fn"]],
  ])("%s (macOS %s) shows as %j", (text, mac, labels) => {
    expect(shortcutKeys(text, mac, en)).toEqual(labels);
  });

  it("names the right-hand keys in the page language", () => {
    expect(shortcutLabel("MetaRight", true, en)).toBe("Right ⌘");
    expect(shortcutLabel("MetaRight", true, zh)).toBe("右 ⌘");
    expect(shortcutLabel("MetaRight", false, en)).toBe("Right Super");
    expect(shortcutLabel("MetaRight", false, zh)).toBe("右 Super");
  });

  it("joins with a space on macOS and with + elsewhere, and says when nothing is set", () => {
    expect(shortcutLabel("Alt+Space", true, en)).toBe("⌥ Space");
    expect(shortcutLabel("Alt+Space", false, en)).toBe("Alt+Space");
    expect(shortcutLabel("", false, en)).toBe("Not set");
    expect(shortcutLabel(null, false, zh)).toBe(zh.shortcut.notSet);
  });

  it("asks for the platform's modifiers after a rejected key", () => {
    expect(holdModifierHint(true, en)).toBe("hold ⌃ ⌥ ⇧ or ⌘");
    expect(holdModifierHint(false, en)).toBe("hold Ctrl, Alt, Shift or Super");
    expect(holdModifierHint(false, zh)).toBe("需包含 Ctrl、Alt、Shift 或 Super");
  });
});
