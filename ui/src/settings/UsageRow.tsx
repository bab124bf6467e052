import { useState } from "react";
import { ConfirmDialog } from "@/components/ConfirmDialog";
import { SettingsRow } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useMessages } from "@/lib/store";

/** The Statistics row: clears the usage records after a confirmation. */
export function UsageRow() {
  const t = useMessages();
  const [open, setOpen] = useState(false);
  return (
    <>
      <SettingsRow
        label={t.settings.usage}
        hint={t.settings.usageHint}
        control={
          <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
            {t.settings.clearUsage}
          </Button>
        }
      />
      <ConfirmDialog
        open={open}
        title={t.settings.clearUsageTitle}
        body={t.settings.clearUsageBody}
        confirmLabel={t.settings.clearUsage}
        onOpenChange={setOpen}
        onConfirm={() => {
          setOpen(false);
          Api.clearUsage().catch(showError);
        }}
      />
    </>
  );
}
