import { LoaderIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { SettingsRow } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Api, BackendEvents } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useMessages } from "@/lib/store";
import { useBackendEvent } from "@/lib/useBackendEvent";
import { updateStatusText, type UpdateState } from "./update";

/** The Version row: the version, the update status and the one button that fits it. */
export function UpdateRow() {
  const t = useMessages();
  const [version, setVersion] = useState("");
  const [update, setUpdate] = useState<UpdateState>({ state: "idle" });

  useEffect(() => {
    Api.appVersion().then(setVersion, () => {});
    Api.pendingUpdate().then(
      (pending) => pending && setUpdate({ state: "ready", version: pending }),
      () => {},
    );
  }, []);
  useBackendEvent<string>(BackendEvents.updateReady, (ready) => setUpdate({ state: "ready", version: ready }));
  useBackendEvent<number | null>(BackendEvents.updateProgress, (percent) =>
    setUpdate((current) => (current.state === "installing" ? { ...current, percent } : current)),
  );

  const check = async () => {
    setUpdate({ state: "checking" });
    try {
      setUpdate(await Api.checkUpdate());
    } catch (failure) {
      setUpdate({ state: "idle" });
      showError(failure);
    }
  };
  const install = async (target: string) => {
    setUpdate({ state: "installing", version: target, percent: null });
    try {
      await Api.installUpdate();
    } catch (failure) {
      setUpdate({ state: "available", version: target });
      showError(failure);
    }
  };

  const status = updateStatusText(update, t);
  let control;
  if (update.state === "ready") {
    control = (
      <Button size="sm" onClick={() => Api.restartToUpdate().catch(showError)}>
        {t.update.restartToUpdate}
      </Button>
    );
  } else if (update.state === "available") {
    control = (
      <Button size="sm" onClick={() => void install(update.version)}>
        {t.update.updateAndRestart}
      </Button>
    );
  } else {
    const busy = update.state === "checking" || update.state === "installing";
    control = (
      <Button variant="outline" size="sm" disabled={busy} onClick={() => void check()}>
        {busy && <LoaderIcon size={14} aria-hidden className="animate-spin" />}
        {update.state === "checking" ? t.update.checking : update.state === "installing" ? t.update.updating : t.update.check}
      </Button>
    );
  }
  return (
    <SettingsRow
      label={t.update.version}
      hint={
        <>
          <span className="font-mono">{version}</span>
          {status && ` · ${status}`}
        </>
      }
      control={control}
    />
  );
}
