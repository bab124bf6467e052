import type { AppSettings, RetentionPolicy } from "@/lib/types";

export const RETENTION_ORDER: readonly RetentionPolicy[] = ["off", "week", "month", "forever"];

export function retentionRank(value: RetentionPolicy): number {
  return RETENTION_ORDER.indexOf(value);
}

export interface RetentionPair {
  historyRetention: RetentionPolicy;
  recordingRetention: RetentionPolicy;
}

/** The pair a choice proposes: recordings are never kept longer than the history. */
export function proposeRetention(history: RetentionPolicy, recordings: RetentionPolicy): RetentionPair {
  return {
    historyRetention: history,
    recordingRetention: retentionRank(recordings) > retentionRank(history) ? history : recordings,
  };
}

/** What the Recordings select shows: the stored value, but never longer than the history. */
export function shownRecordingRetention(settings: Pick<AppSettings, "historyRetention" | "recordingRetention">): RetentionPolicy {
  return proposeRetention(settings.historyRetention, settings.recordingRetention).recordingRetention;
}
