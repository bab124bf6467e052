import { useState } from "react";
import { ConfirmDialog } from "@/components/ConfirmDialog";
import { SettingsRow } from "@/components/PageLayout";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useAppStore, useMessages } from "@/lib/store";
import type { AppSettings, RetentionPolicy } from "@/lib/types";
import { RETENTION_ORDER, proposeRetention, retentionRank, shownRecordingRetention, type RetentionPair } from "./retention";

interface Pending {
  change: RetentionPair;
  takes: number;
  recordings: number;
}

function save(change: RetentionPair): void {
  useAppStore.getState().patchSettings(change).catch(() => {});
}

/** The History and Recordings rows; a change that deletes something is confirmed first. */
export function RetentionSettings({ settings }: { settings: AppSettings }) {
  const t = useMessages();
  const [pending, setPending] = useState<Pending | null>(null);
  const recordings = shownRecordingRetention(settings);

  const propose = async (change: RetentionPair) => {
    try {
      const preview = await Api.retentionPreview({ ...settings, ...change });
      if (preview.takes + preview.recordings > 0) setPending({ change, ...preview });
      else save(change);
    } catch (failure) {
      showError(failure);
    }
  };

  const select = (value: RetentionPolicy, label: string, onChange: (v: RetentionPolicy) => void, limit?: RetentionPolicy) => (
    <Select value={value} onValueChange={(v) => onChange(v as RetentionPolicy)}>
      <SelectTrigger className="w-56" aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {RETENTION_ORDER.map((option) => (
          <SelectItem key={option} value={option} disabled={limit !== undefined && retentionRank(option) > retentionRank(limit)}>
            {t.settings.retention[option]}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );

  return (
    <>
      <SettingsRow
        label={t.settings.history}
        hint={t.settings.historyHint}
        control={select(settings.historyRetention, t.settings.history, (h) => void propose(proposeRetention(h, recordings)))}
      />
      <SettingsRow
        label={t.settings.recordings}
        hint={t.settings.recordingsHint}
        control={select(
          recordings,
          t.settings.recordings,
          (r) => void propose(proposeRetention(settings.historyRetention, r)),
          settings.historyRetention,
        )}
      />
      <ConfirmDialog
        open={pending !== null}
        title={t.settings.shortenTitle}
        body={pending ? t.settings.shortenBody(pending.takes, pending.recordings) : ""}
        confirmLabel={t.settings.shortenConfirm}
        onOpenChange={(open) => !open && setPending(null)}
        onConfirm={() => {
          if (pending) save(pending.change);
          setPending(null);
        }}
      />
    </>
  );
}
