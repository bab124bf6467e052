import { Check, ChevronDown, Copy, Keyboard, Maximize2, Mic, Pencil, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { AccountMenu, UpgradeCard, useUpgradeOffer } from "@/account";
import { KeyCaps } from "@/components/KeyCaps";
import { RecordingMeter } from "@/components/meter/RecordingMeter";
import { stageSurface } from "@/components/meter/stageSurface";
import { Button, linkStyle } from "@/components/ui/button";
import { Api } from "@/lib/api";
import { errorText } from "@/lib/errors";
import { showError } from "@/lib/showError";
import { ctrlAltSingleKeys, isMac, singleKeyHint, singleKeysOffered } from "@/lib/platform";
import { useAppStore, useBuiltInSelected, useMessages } from "@/lib/store";
import type { AppSettings } from "@/lib/types";
import { usePermissionState } from "@/lib/usePermissionState";
import { cn } from "@/lib/utils";
import { ShortcutNotice } from "@/shortcuts/ShortcutNotice";
import { holdModifierHint, shortcutKeys } from "@/shortcuts/shortcut";
import { useShortcutCapture } from "@/shortcuts/useShortcutCapture";
import { useShortcutProblems } from "@/shortcuts/useShortcutProblems";
import { FullTextDialog } from "./FullTextDialog";
import { IconTipButton } from "./IconTipButton";
import { ShortcutKeys } from "./ShortcutKeys";
import { ShortcutOptionsMenu } from "./ShortcutOptionsMenu";
import { fadeMask, fadeOf, followStatus, shortcutHint, type Fade, type RunView } from "./startModel";

const COPIED_MS = 1400;
const linkButton = cn(linkStyle, "text-[13px]");

function patch(partial: Partial<AppSettings>): void {
  useAppStore.getState().patchSettings(partial).catch(() => {});
}

/** True while the built-in service is chosen and the account is known to be signed out. */
export function useSignedOutBuiltIn(): boolean {
  const builtIn = useBuiltInSelected();
  const account = useAppStore((state) => state.account);
  return builtIn && account.state === "ready" && account.account === null;
}

export interface StartPageProps {
  onSettings: () => void;
  onHistory: () => void;
}

/** The first view: the shortcut, a Try button and the last result or failure. */
export function StartPage({ onSettings, onHistory }: StartPageProps) {
  const t = useMessages();
  const status = useAppStore((state) => state.status);
  const level = useAppStore((state) => state.level);
  const settings = useAppStore((state) => state.settings);
  const request = useAppStore((state) => state.request);
  const permissions = usePermissionState();
  const shortcutProblems = useShortcutProblems();
  const signedOutBuiltIn = useSignedOutBuiltIn();
  const offer = useUpgradeOffer();

  const [run, setRun] = useState<RunView>({ result: null, failure: null, sawTranscribing: false });
  const [copied, setCopied] = useState(false);
  const [fade, setFade] = useState<Fade>("none");
  const [fullTextOpen, setFullTextOpen] = useState(false);
  const resultRef = useRef<HTMLDivElement>(null);

  const capture = useShortcutCapture({
    singleKey: singleKeysOffered,
    onChange: (mainShortcut) => patch({ mainShortcut }),
  });

  // Every status after the view mounted is followed, each in turn: a failed transcription sends
  // "transcribing" and "error" within moments, and the first must not be lost to the second when
  // both arrive before the view draws again (the way onward depends on it). The status present at
  // mount is not replayed.
  const messages = useRef(t);
  messages.current = t;
  useEffect(
    () =>
      useAppStore.subscribe((state, previous) => {
        if (state.status === previous.status) return;
        setRun((view) => followStatus(view, state.status, state.settings, messages.current));
      }),
    [],
  );

  useEffect(() => setFullTextOpen(false), [run.result]);

  // A failure shown before the page's language changed is worded again in the new language: the back
  // end knows its sentences in both.
  const locale = useAppStore((state) => state.locale);
  const failureText = run.failure?.text ?? null;
  const wordedIn = useRef(locale);
  useEffect(() => {
    if (wordedIn.current === locale) return;
    wordedIn.current = locale;
    if (failureText === null) return;
    let wanted = true;
    Api.restateError(failureText, locale)
      .then((text) => {
        if (!wanted) return;
        setRun((view) => (view.failure?.text === failureText ? { ...view, failure: { ...view.failure, text } } : view));
      })
      .catch(() => {});
    return () => {
      wanted = false;
    };
  }, [locale, failureText]);

  useEffect(() => {
    if (request?.kind !== "changeShortcut") return;
    useAppStore.getState().setRequest(null);
    capture.start();
  }, [request, capture]);

  const measureFade = useCallback(() => {
    const element = resultRef.current;
    setFade(element ? fadeOf(element.scrollTop, element.clientHeight, element.scrollHeight) : "none");
  }, []);
  useLayoutEffect(measureFade, [run.result, measureFade]);
  useEffect(() => {
    window.addEventListener("resize", measureFade);
    return () => window.removeEventListener("resize", measureFade);
  }, [measureFade]);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  if (!settings) return null;
  const stage = status.stage;
  const keys = settings.mainShortcut ? shortcutKeys(settings.mainShortcut) : null;
  const hold = settings.activation === "pushToTalk";
  const hint = shortcutHint(keys?.length ?? 0, hold, t);
  const showHelp = settings.showShortcutHelp !== false;
  const keysShown = showHelp || capture.listening;
  const tryLabel = run.result !== null || run.failure !== null ? t.start.tryIt : t.start.tryHere;
  const toggleHelp = () => patch({ showShortcutHelp: !showHelp });
  const busy = stage === "recording" || stage === "transcribing";
  const notice =
    shortcutProblems.main && settings.mainShortcut && !capture.listening ? (
      <ShortcutNotice problem={shortcutProblems.main} onChange={capture.start} />
    ) : null;

  const onTry = () => {
    if (signedOutBuiltIn && stage !== "recording") {
      useAppStore.getState().setSignInOpen(true);
      return;
    }
    const command = stage === "recording" ? Api.stop() : Api.start();
    command.catch((failure: unknown) => {
      const text = errorText(failure);
      // The run's status may already have told this failure, with its code and whether the
      // recording was kept: that line stands.
      const told = useAppStore.getState().status;
      if (told.stage === "error" && told.message === text) return;
      setRun((view) => ({ ...view, failure: { text, code: null, retry: false } }));
    });
  };

  const copy = async () => {
    if (run.result === null) return;
    try {
      await Api.copyText(run.result);
      setCopied(true);
    } catch (failure) {
      showError(failure);
    }
  };

  const askPermission = async () => {
    try {
      if (permissions.inputMonitoringMissing) {
        if (await Api.requestInputMonitoring()) permissions.setInputMonitoringMissing(false);
        else toast.info(t.start.inputMonitoringToast);
      } else {
        const granted = await Api.requestAccessibility();
        permissions.setAccessibility(granted);
        if (!granted) toast.info(t.start.accessibilityToast);
      }
    } catch (failure) {
      showError(failure);
    }
  };

  const failure = run.failure;
  const shownFailure = failure && failure.code !== "sign_in_required" && failure.code !== "unauthorized" ? failure : null;
  const permissionText = permissions.inputMonitoringMissing
    ? t.start.inputMonitoring
    : permissions.accessibility === false
      ? t.start.accessibility
      : null;

  return (
    <div className="relative flex min-h-full flex-col items-center px-8 pb-28">
      {offer && (
        <div className="absolute top-2 left-1/2 -translate-x-1/2 [@media(max-height:620px)]:left-4 [@media(max-height:620px)]:translate-x-0">
          <UpgradeCard offer={offer} />
        </div>
      )}
      <div className="absolute top-2 right-10 flex items-center gap-2">
        {!keysShown && (
          <ShortcutOptionsMenu
            trigger={
              <Button variant="outline" size="icon" aria-label={t.shortcuts.title} className="size-8 rounded-full">
                <Keyboard size={16} aria-hidden />
              </Button>
            }
            header={
              <span className="flex flex-col gap-2">
                {keys ? <KeyCaps keys={keys} large /> : <span className="machine">{t.start.noShortcut}</span>}
                <span>{hint}</span>
              </span>
            }
            showHelp={showHelp}
            onChange={capture.start}
            onToggleHelp={toggleHelp}
          />
        )}
        <div data-tour="account">
          <AccountMenu onSettings={onSettings} />
        </div>
      </div>

      <div className="flex-1" />

      {keysShown && (
        <div ref={(element) => void (capture.root.current = element)} className="flex flex-col items-center gap-3">
          <div data-tour="keys" className="flex items-center gap-3">
            <button
              type="button"
              aria-label={t.start.changeShortcut}
              onClick={() => (capture.listening ? capture.stop() : capture.start())}
              className="group rounded-xl outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              {capture.listening ? (
                <span className="flex h-14 min-w-72 items-center justify-center rounded-xl border border-primary px-4 font-mono text-[15px] ring-[3px] ring-primary/30">
                  {capture.rejected ? holdModifierHint() : t.shortcut.pressKeys}
                </span>
              ) : (
                <ShortcutKeys keys={keys} />
              )}
            </button>
            {!capture.listening && (
              <div className="flex items-center rounded-md border border-input bg-card">
                <Button variant="ghost" size="sm" onClick={capture.start} className="rounded-r-none">
                  <Pencil size={14} aria-hidden />
                  {t.start.change}
                </Button>
                <div aria-hidden className="h-5 w-px bg-border" />
                <ShortcutOptionsMenu
                  trigger={
                    <Button variant="ghost" size="sm" aria-label={t.start.shortcutOptions} className="rounded-l-none px-2">
                      <ChevronDown size={14} aria-hidden />
                    </Button>
                  }
                  showHelp={showHelp}
                  onToggleHelp={toggleHelp}
                />
              </div>
            )}
          </div>
          <p className="max-w-md text-center text-[13px] text-muted-foreground">
            {capture.listening ? (
              <>
                {isMac ? `${t.settings.shortcutHintMac} ` : ctrlAltSingleKeys ? `${singleKeyHint(t.settings)} ` : ""}
                {/* Kept whole: Chinese text may otherwise break inside a word ("取" / "消"). */}
                <span data-slot="esc-to-cancel" className="whitespace-nowrap">
                  {t.start.escToCancel}
                </span>
              </>
            ) : (
              <>
                {hint}
                {/* The 🌐 key's own setting exists only on macOS; elsewhere Fn is never seen, and the
                    notice below says so with the way to change the shortcut, as Settings does. */}
                {isMac && permissions.globeKeyTaken && (
                  <>
                    {" "}
                    {t.settings.fnHint}{" "}
                    <button type="button" className={linkButton} onClick={() => Api.openKeyboardSettings().catch(() => {})}>
                      {t.settings.openKeyboardSettings}
                    </button>
                  </>
                )}
              </>
            )}
          </p>
          {notice && <p className="max-w-md text-center text-[13px]">{notice}</p>}
        </div>
      )}
      {!keysShown && notice && <p className="mb-10 max-w-md text-center text-[13px]">{notice}</p>}

      <button
        type="button"
        data-tour="try"
        data-stage={stage}
        disabled={stage === "transcribing"}
        aria-label={stage === "recording" ? t.start.stop : stage === "transcribing" ? t.start.transcribing : tryLabel}
        onClick={onTry}
        className={cn(
          "relative h-14 w-80 shrink-0 overflow-hidden rounded-full text-sm font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring",
          keysShown && "mt-10",
          busy ? stageSurface(stage) : "bg-primary text-primary-foreground hover:bg-primary/90",
        )}
      >
        <span className={cn("absolute inset-0 flex items-center px-6 transition-opacity duration-200", busy ? "opacity-100" : "opacity-0")}>
          {busy && <RecordingMeter stage={stage} level={level} stoppable />}
        </span>
        <span className={cn("absolute inset-0 flex items-center justify-center gap-2 transition-opacity duration-200", busy ? "opacity-0" : "opacity-100")}>
          <Mic size={16} aria-hidden />
          {tryLabel}
        </span>
      </button>

      <div className="mt-8 flex min-h-0 w-full max-w-md flex-1 flex-col items-center">
        {stage === "transcribing" ? (
          <p className="machine text-muted-foreground">{t.stage.transcribing}</p>
        ) : run.result !== null && failure === null ? (
          <>
            <div
              ref={resultRef}
              data-selectable
              data-fade={fade}
              onScroll={measureFade}
              style={{ maskImage: fadeMask(fade), WebkitMaskImage: fadeMask(fade) }}
              className="max-h-64 w-full overflow-y-auto text-[15px] leading-[1.65] whitespace-pre-wrap select-text"
            >
              {run.result}
            </div>
            <div className="mt-2 flex gap-1">
              <IconTipButton label={t.common.copyText} onClick={() => void copy()}>
                {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
              </IconTipButton>
              {fade !== "none" && (
                <IconTipButton label={t.start.showAll} onClick={() => setFullTextOpen(true)}>
                  <Maximize2 size={14} aria-hidden />
                </IconTipButton>
              )}
              <IconTipButton
                label={t.common.close}
                onClick={() => {
                  setRun((view) => ({ ...view, result: null }));
                  setCopied(false);
                }}
              >
                <X size={14} aria-hidden />
              </IconTipButton>
            </div>
            <FullTextDialog text={run.result} open={fullTextOpen} onOpenChange={setFullTextOpen} copied={copied} onCopy={() => void copy()} />
          </>
        ) : shownFailure ? (
          <div className="flex flex-col items-center gap-2 text-center">
            <p data-selectable className="text-[13px] text-destructive select-text">
              {shownFailure.text}
            </p>
            {shownFailure.code === "quota_exhausted" ? (
              !offer && (
                <Button size="sm" onClick={() => void useAppStore.getState().openPlans()}>
                  {t.start.buyWords}
                </Button>
              )
            ) : shownFailure.retry ? (
              <button type="button" className={linkButton} onClick={onHistory}>
                {t.start.recordingSaved}
              </button>
            ) : (
              <button type="button" className={linkButton} onClick={onSettings}>
                {t.start.settings}
              </button>
            )}
          </div>
        ) : permissionText ? (
          <p className="text-center text-[13px] text-muted-foreground">
            {permissionText}{" "}
            <button type="button" className={linkButton} onClick={() => void askPermission()}>
              {t.start.allow}
            </button>
          </p>
        ) : null}
      </div>
    </div>
  );
}
