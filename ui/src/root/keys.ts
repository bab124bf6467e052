// The main window's own keyboard shortcuts, read from a key event.
export type WindowKeyAction = "shortcuts" | "quick" | "start" | "history" | "settings";

type KeyFields = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** What a key press does in the main window, or null. Command and Control count alike. */
export function windowKeyAction(event: KeyFields): WindowKeyAction | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return null;
  switch (event.code) {
    case "Slash":
      return "shortcuts";
    case "KeyK":
      return "quick";
    case "Digit1":
      return "start";
    case "Digit2":
      return "history";
    case "Digit3":
      return "settings";
  }
  return event.key === "," ? "settings" : null;
}
