import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Api, BackendEvents } from "@/lib/api";
import { useBackendEvent } from "@/lib/useBackendEvent";
import { isLoneModifier, shortcutFromKeyEvent, singleKeyOfCode } from "./shortcut";

export interface ShortcutCaptureOptions {
  onChange: (text: string) => void;
  /** Any single key makes a shortcut (the cancel key); Escape is then captured, not an end. */
  unmodified?: boolean;
  /** The back end's single right-hand modifier keys are accepted too. */
  singleKey?: boolean;
}

export interface ShortcutCapture {
  listening: boolean;
  rejected: boolean;
  start: () => void;
  stop: () => void;
  /** The element that counts as inside the capture: a pointer press elsewhere ends it. */
  root: RefObject<HTMLElement | null>;
}

function ignore(work: Promise<unknown>): void {
  work.catch(() => {});
}

/**
 * Records a shortcut from the next key press. While it listens the back end's global shortcuts are
 * suspended, so the keys reach the page; every way of ending resumes them.
 */
export function useShortcutCapture({ onChange, unmodified = false, singleKey = false }: ShortcutCaptureOptions): ShortcutCapture {
  const [listening, setListening] = useState(false);
  const [rejected, setRejected] = useState(false);
  const root = useRef<HTMLElement | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const listeningRef = useRef(false);

  const stop = useCallback(() => {
    listeningRef.current = false;
    setListening(false);
    setRejected(false);
    ignore(Api.resumeShortcuts());
  }, []);

  const start = useCallback(() => {
    if (listeningRef.current) return;
    listeningRef.current = true;
    setRejected(false);
    setListening(true);
  }, []);

  useEffect(() => {
    if (!listening) return;
    ignore(Api.suspendShortcuts());

    const finish = (text: string) => {
      stop();
      onChangeRef.current(text);
    };
    // A right-hand modifier pressed alone in this window: it becomes the shortcut when it is released
    // before any other key goes down. The back end's listener reports the same key from the desktop's
    // raw input; whichever comes first ends the capture. Where the back end sees no raw keys of this
    // window (XWayland, synthetic events), the window's own events still make the capture work.
    const down = new Set<string>();
    let lone: string | null = null;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) {
        const single = singleKey ? singleKeyOfCode(event.code) : null;
        lone = single !== null && down.size === 0 && isLoneModifier(event) ? single : null;
        down.add(event.code);
      }
      const plain = !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
      if (event.key === "Escape" && plain && !unmodified) {
        stop();
        return;
      }
      const text = shortcutFromKeyEvent(event, unmodified);
      if (text) finish(text);
      else if (!isLoneModifier(event)) setRejected(true);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      down.delete(event.code);
      if (lone !== null && singleKeyOfCode(event.code) === lone && down.size === 0) finish(lone);
    };
    const onPointerDown = (event: PointerEvent) => {
      const inside = root.current && event.target instanceof Node && root.current.contains(event.target);
      if (!inside) stop();
    };

    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, [listening, unmodified, singleKey, stop]);

  useBackendEvent<string>(
    BackendEvents.modifierKey,
    (name) => {
      if (!listeningRef.current) return;
      stop();
      onChangeRef.current(name);
    },
    listening && singleKey,
  );

  // The owner going away while listening must never leave the global shortcuts suspended.
  useEffect(
    () => () => {
      if (listeningRef.current) {
        listeningRef.current = false;
        ignore(Api.resumeShortcuts());
      }
    },
    [],
  );

  return { listening, rejected, start, stop, root };
}
