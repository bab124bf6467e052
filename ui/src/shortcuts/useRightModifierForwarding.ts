import { useEffect } from "react";
import { Api } from "@/lib/api";
import { isWindows } from "@/lib/platform";
import { windowLabel } from "@/shell";

const FORWARDED = new Set(["ControlRight", "AltRight"]);

function send(code: string, down: boolean): void {
  Api.singleKeyFromWindow(code, down).catch(() => {});
}

/**
 * Where the back end's own key listener does not see the keys the focused main window takes,
 * hands it the right Ctrl and right Alt presses and any key that comes between them.
 */
export function useRightModifierForwarding(enabled: boolean = isWindows): void {
  useEffect(() => {
    if (!enabled || windowLabel() === "overlay") return;
    const held = new Set<string>();
    const onKeyDown = (event: KeyboardEvent) => {
      if (FORWARDED.has(event.code)) {
        if (event.repeat) return;
        held.add(event.code);
        send(event.code, true);
      } else if (held.size > 0) {
        send(event.code, true);
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (!FORWARDED.has(event.code)) return;
      held.delete(event.code);
      send(event.code, false);
    };
    const onBlur = () => held.clear();
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [enabled]);
}
