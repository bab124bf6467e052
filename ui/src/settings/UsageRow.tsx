import { useState } from "react";
import { toast } from "sonner";
import { SettingsRow } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Api } from "@/lib/api";
import { errorText } from "@/lib/errors";
import { useMessages } from "@/lib/store";
import { ConfirmDialog } from "./ConfirmDialog";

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
        confirm={t.settings.clearUsage}
        onCancel={() => setOpen(false)}
        onConfirm={() => {
          setOpen(false);
          Api.clearUsage().catch((failure: unknown) => toast.error(errorText(failure)));
        }}
      />
    </>
  );
}
