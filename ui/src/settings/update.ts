import type { MessageTable } from "@/lib/i18n";

export type UpdateState =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "upToDate" }
  | { state: "development" }
  | { state: "available"; version: string }
  | { state: "ready"; version: string }
  | { state: "installing"; version: string; percent: number | null };

/** The status text after the version, or null when there is none. */
export function updateStatusText(update: UpdateState, t: MessageTable): string | null {
  switch (update.state) {
    case "upToDate":
      return t.update.upToDate;
    case "development":
      return t.update.development;
    case "available":
      return t.update.available(update.version);
    case "ready":
      return t.update.readyShort(update.version);
    case "installing":
      return update.percent === 100 ? t.update.restarting : t.update.downloading(update.version, update.percent);
    default:
      return null;
  }
}
