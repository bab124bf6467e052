// The Start view's rules that need no rendering: the hint under the keys, what a status leaves on
// the page, and which edges of the result text scrolling cuts off.
import type { MessageTable } from "@/lib/i18n";
import type { AppSettings, Status } from "@/lib/types";

export interface Failure {
  text: string;
  code: string | null;
  /** The failed run's recording was kept, so the way onward is History. */
  retry: boolean;
}

export type Fade = "none" | "top" | "bottom" | "both";

export function shortcutHint(keyCount: number, hold: boolean, t: MessageTable): string {
  if (keyCount > 1) return hold ? t.start.holdHintTogether : t.start.pressHintTogether;
  return hold ? t.start.holdHint : t.start.pressHint;
}

export interface RunView {
  result: string | null;
  failure: Failure | null;
  sawTranscribing: boolean;
}

/** What a new status makes of the page's last result and failure. */
export function followStatus(
  view: RunView,
  status: Status,
  settings: Pick<AppSettings, "historyRetention" | "recordingRetention"> | null,
  t: MessageTable,
): RunView {
  switch (status.stage) {
    case "recording":
      return { result: null, failure: null, sawTranscribing: false };
    case "transcribing":
      return { ...view, sawTranscribing: true };
    case "done":
      return status.message ? { ...view, result: status.message } : view;
    case "error": {
      const kept = !!settings && settings.historyRetention !== "off" && settings.recordingRetention !== "off";
      return {
        ...view,
        failure: { text: status.message ?? t.common.somethingWrong, code: status.code, retry: view.sawTranscribing && kept },
      };
    }
    default:
      return view;
  }
}

/** Which edges of a scrolled text are cut off. */
export function fadeOf(scrollTop: number, clientHeight: number, scrollHeight: number): Fade {
  const top = scrollTop > 0;
  const bottom = scrollTop + clientHeight < scrollHeight - 1;
  if (top && bottom) return "both";
  if (top) return "top";
  if (bottom) return "bottom";
  return "none";
}

export function fadeMask(fade: Fade): string | undefined {
  switch (fade) {
    case "top":
      return "linear-gradient(to bottom, transparent, black 2rem)";
    case "bottom":
      return "linear-gradient(to bottom, black calc(100% - 2rem), transparent)";
    case "both":
      return "linear-gradient(to bottom, transparent, black 2rem, black calc(100% - 2rem), transparent)";
    default:
      return undefined;
  }
}
