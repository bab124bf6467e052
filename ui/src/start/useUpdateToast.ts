import { useEffect } from "react";
import { toast } from "sonner";
import { Api, BackendEvents } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useAppStore, useMessages } from "@/lib/store";
import { useBackendEvent } from "@/lib/useBackendEvent";
import { windowLabel } from "@/shell";

/** Tells the main window that a downloaded update waits for a restart. */
export function useUpdateToast(): void {
  const t = useMessages();
  const main = windowLabel() !== "overlay";
  const locale = useAppStore((state) => state.locale);

  const show = (version: string) => {
    toast(t.update.ready(version), {
      id: "update",
      duration: Infinity,
      action: {
        label: t.update.restart,
        onClick: () => {
          Api.restartToUpdate().catch(showError);
        },
      },
    });
  };

  // Asked again when the language changes, so that the toast is shown anew in it.
  useEffect(() => {
    if (!main) return;
    let gone = false;
    Api.pendingUpdate().then(
      (version) => {
        if (version && !gone) show(version);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
    // show reads the texts of the language this effect runs for.
  }, [main, locale]);

  useBackendEvent<string>(BackendEvents.updateReady, show, main);
}
