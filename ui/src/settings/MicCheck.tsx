import { useEffect, useRef, useState, type ReactNode } from "react";
import { Waveform } from "@/components/meter/Waveform";
import { stageSurface } from "@/components/meter/stageSurface";
import { Api, BackendEvents } from "@/lib/api";
import { showError } from "@/lib/showError";
import { SettingsRow } from "@/components/PageLayout";
import { useMessages } from "@/lib/store";
import { useBackendEvent } from "@/lib/useBackendEvent";
import { linkStyle } from "@/components/ui/button";
import { cn } from "@/lib/utils";

export const MIC_CHECK_MS = 8000;
export const SILENCE_THRESHOLD = 0.02;

type Phase = "idle" | "listening" | "silent" | "playing";

const linkButton = cn(linkStyle, "text-xs");

/** Records a few seconds from the chosen microphone and plays them back. */
export function useMicCheck(device: string | null) {
  const [phase, setPhase] = useState<Phase>("idle");
  const [level, setLevel] = useState(0);
  const loudest = useRef(0);
  const playback = useRef<{ audio: HTMLAudioElement; url: string } | null>(null);
  const phaseRef = useRef<Phase>("idle");
  phaseRef.current = phase;

  const release = () => {
    const current = playback.current;
    if (!current) return;
    playback.current = null;
    current.audio.pause();
    current.audio.onended = null;
    URL.revokeObjectURL(current.url);
  };

  useBackendEvent<number>(BackendEvents.micCheckLevel, (value) => {
    setLevel(value);
    if (value > loudest.current) loudest.current = value;
  });

  const start = async () => {
    release();
    loudest.current = 0;
    setLevel(0);
    try {
      await Api.startMicCheck(device);
      setPhase("listening");
    } catch (failure) {
      showError(failure);
    }
  };

  const finish = async () => {
    if (phaseRef.current !== "listening") return;
    phaseRef.current = "idle";
    try {
      const bytes = await Api.stopMicCheck(true);
      if (loudest.current < SILENCE_THRESHOLD || bytes.length === 0) {
        setPhase("silent");
        return;
      }
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "audio/wav" }));
      const audio = new Audio(url);
      playback.current = { audio, url };
      audio.onended = () => {
        release();
        setPhase("idle");
      };
      setPhase("playing");
      await audio.play();
    } catch (failure) {
      showError(failure);
      release();
      setPhase("idle");
    }
  };

  useEffect(() => {
    if (phase !== "listening") return;
    const timer = window.setTimeout(() => void finish(), MIC_CHECK_MS);
    return () => window.clearTimeout(timer);
  }, [phase]);

  // A device change or leaving the page discards a running check without playback.
  const discard = () => {
    if (phaseRef.current === "listening") Api.stopMicCheck(false).catch(() => {});
    phaseRef.current = "idle";
    release();
    setPhase("idle");
  };
  const firstDevice = useRef(true);
  useEffect(() => {
    if (firstDevice.current) {
      firstDevice.current = false;
      return;
    }
    discard();
  }, [device]);
  useEffect(
    () => () => {
      if (phaseRef.current === "listening") Api.stopMicCheck(false).catch(() => {});
      release();
    },
    [],
  );

  return { phase, level, start, finish };
}

export interface MicCheckProps {
  device: string | null;
  children: ReactNode;
}

/** The Microphone row's hint: the check link, its meter while it listens or plays, and the verdict. */
export function MicCheckHint({ phase, level, start, finish }: ReturnType<typeof useMicCheck>) {
  const t = useMessages();
  if (phase === "listening" || phase === "playing") {
    const stage = phase === "listening" ? "recording" : "done";
    return (
      <span className="mt-1 flex items-center gap-2">
        <span
          data-slot="mic-meter"
          data-stage={stage}
          className={cn("flex h-6 w-28 items-center rounded-full px-2.5", stageSurface(stage))}
        >
          <Waveform stage={stage} level={level} height={12} />
        </span>
        {phase === "listening" ? (
          <button type="button" className={linkButton} onClick={() => void finish()}>
            {t.settings.micStop}
          </button>
        ) : (
          <span>{t.settings.micPlaying}</span>
        )}
      </span>
    );
  }
  return (
    <span className="flex flex-wrap items-center gap-x-2">
      {phase === "silent" && <span className="text-destructive">{t.settings.micSilent}</span>}
      <button type="button" className={linkButton} onClick={() => void start()}>
        {t.settings.micCheck}
      </button>
    </span>
  );
}

/** The Microphone row: the device select with the check under its label. */
export function MicCheck({ device, children }: MicCheckProps) {
  const t = useMessages();
  const check = useMicCheck(device);
  return <SettingsRow label={t.settings.microphone} hint={<MicCheckHint {...check} />} control={children} />;
}
