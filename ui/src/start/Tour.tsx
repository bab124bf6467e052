import * as DialogPrimitive from "@radix-ui/react-dialog";
import { useCallback, useEffect, useLayoutEffect, useState, type CSSProperties, type ReactNode } from "react";
import { textWithKeys } from "@/components/KeyCaps";
import { Button } from "@/components/ui/button";
import { Api } from "@/lib/api";
import { isMac, isWindows } from "@/lib/platform";
import { useAppStore, useBuiltInSelected, useMessages } from "@/lib/store";
import { cn } from "@/lib/utils";
import { shortcutKeys } from "@/shortcuts/shortcut";
import { useShortcutProblems } from "@/shortcuts/useShortcutProblems";
import { useSignedOutBuiltIn } from "./StartPage";
import { placeCard, spotlight, type Box, type CardSide } from "./tourGeometry";

interface TourStep {
  target: string | null;
  side: CardSide | null;
  pad: number;
  title: string;
  body: ReactNode;
  /** A way to act on what the step says (a shortcut that cannot work: record another). */
  action?: { label: string; run: () => void };
}

function finishTour(): void {
  useAppStore.getState().patchSettings({ tourDone: true }).catch(() => {});
}

function measure(target: string | null): Box | null {
  if (!target) return null;
  const element = document.querySelector(`[data-tour="${target}"]`);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
}

function sameBox(a: Box | null, b: Box | null): boolean {
  if (a === null || b === null) return a === b;
  return a.left === b.left && a.top === b.top && a.right === b.right && a.bottom === b.bottom;
}

/** Opens the tour for a user who has never dictated; one who has is marked done at once. */
function useTourOpen(): boolean {
  const loaded = useAppStore((state) => state.settings !== null);
  const tourDone = useAppStore((state) => state.settings?.tourDone ?? true);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!loaded || tourDone) {
      setOpen(false);
      return;
    }
    let gone = false;
    Api.usageMonths().then(
      (months) => {
        if (gone) return;
        if (months.length > 0) finishTour();
        else setOpen(true);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [loaded, tourDone]);
  return open && !tourDone;
}

/** The first-run tour over the Start view and the view dock. */
export function Tour() {
  const t = useMessages();
  const open = useTourOpen();
  const settings = useAppStore((state) => state.settings);
  const account = useAppStore((state) => state.account);
  const builtIn = useBuiltInSelected();
  const signedOutBuiltIn = useSignedOutBuiltIn();
  const [index, setIndex] = useState(0);
  const [box, setBox] = useState<Box | null>(null);
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });

  const problems = useShortcutProblems();
  const keys = settings?.mainShortcut ? shortcutKeys(settings.mainShortcut) : [];
  const hold = settings?.activation === "pushToTalk";
  // A shortcut that the desktop holds (or cannot report) would teach keys that do nothing: the first
  // step says so and records other keys in place, the tour staying open on it.
  const problem = keys.length > 0 ? problems.main : null;
  const keysBody = problem === "taken" ? t.tour.keysTaken : problem === "unwatched" ? t.shortcut.unwatched : problem ? t.shortcut.unusable : hold ? t.tour.keysHold : t.tour.keysPress;
  const steps: TourStep[] = [
    {
      target: "keys",
      side: "below",
      pad: 8,
      title: t.tour.keysTitle,
      body: textWithKeys(keysBody, keys, t.start.noShortcut),
      action: problem ? { label: t.shortcut.change, run: () => useAppStore.getState().setRequest({ kind: "changeShortcut" }) } : undefined,
    },
    ...(signedOutBuiltIn
      ? [{ target: "account", side: "left" as const, pad: 8, title: t.tour.signInTitle, body: t.tour.signInBody }]
      : []),
    { target: "try", side: "below", pad: 8, title: t.tour.tryTitle, body: t.tour.tryBody },
    { target: "dock-history", side: "above", pad: 4, title: t.tour.historyTitle, body: t.tour.historyBody },
    { target: "dock-settings", side: "above", pad: 4, title: t.tour.settingsTitle, body: t.tour.settingsBody },
    {
      target: null,
      side: null,
      pad: 0,
      title: t.tour.stayTitle,
      body: isMac ? t.tour.stayMac : isWindows ? t.tour.stayWindows : t.tour.stayOther,
    },
  ];
  const current = Math.min(index, steps.length - 1);
  const step = steps[current];

  const remeasure = useCallback(() => {
    const next = measure(step.target);
    setBox((shown) => (sameBox(shown, next) ? shown : next));
    setSize((shown) =>
      shown.width === window.innerWidth && shown.height === window.innerHeight ? shown : { width: window.innerWidth, height: window.innerHeight },
    );
  }, [step.target]);

  const waiting = builtIn && account.state !== "ready";
  const visible = open && !waiting;

  // The target moves without changing size when the page around it changes (after Change on the first
  // step the notice above the keys goes and the new keys sit lower), and it may be drawn anew: the box
  // is measured again after every change to the page, as well as when the target or window resizes.
  useLayoutEffect(() => {
    if (!visible) return;
    remeasure();
    const element = step.target ? document.querySelector(`[data-tour="${step.target}"]`) : null;
    const resizes = element && typeof ResizeObserver !== "undefined" ? new ResizeObserver(remeasure) : null;
    if (element) resizes?.observe(element);
    const changes = new MutationObserver(remeasure);
    changes.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    window.addEventListener("resize", remeasure);
    return () => {
      resizes?.disconnect();
      changes.disconnect();
      window.removeEventListener("resize", remeasure);
    };
  }, [visible, step.target, remeasure]);

  if (!visible) return null;

  const last = current === steps.length - 1;
  let spotStyle: CSSProperties;
  // No card position: the card is centred at 50 % / 40 % of the window by layout (the centre of a
  // box 80 % high). A transform of -50 % would land on half pixels and blur the card's text.
  let cardStyle: CSSProperties | null = null;
  if (box && step.side) {
    const spot = spotlight(box, step.pad);
    spotStyle = { left: spot.left, top: spot.top, width: spot.right - spot.left, height: spot.bottom - spot.top };
    cardStyle = placeCard(box, step.side, step.pad, size.width, size.height);
  } else {
    spotStyle = { left: "50%", top: "40%", width: 0, height: 0 };
  }

  const tourCard = (
    <div
      data-slot="tour-card"
      className={cn("w-[300px] rounded-xl border border-border bg-popover p-4 text-popover-foreground shadow-lg transition-all duration-300", cardStyle && "absolute")}
      style={cardStyle ?? undefined}
    >
      <DialogPrimitive.Title className="text-[15px] font-semibold">{step.title}</DialogPrimitive.Title>
      <p className="mt-1 text-[13px] text-muted-foreground">{step.body}</p>
      <div className="mt-4 flex items-center gap-2">
        <span className="machine text-muted-foreground">
          {current + 1} / {steps.length}
        </span>
        <span className="flex-1" />
        {!last && (
          <Button variant="ghost" size="sm" onClick={finishTour}>
            {t.tour.skip}
          </Button>
        )}
        {step.action && (
          <Button variant="outline" size="sm" onClick={step.action.run}>
            {step.action.label}
          </Button>
        )}
        <Button size="sm" onClick={() => (last ? finishTour() : setIndex(current + 1))}>
          {last ? t.tour.finish : t.tour.next}
        </Button>
      </div>
    </div>
  );

  return (
    <DialogPrimitive.Root open onOpenChange={(next) => !next && finishTour()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Content
          aria-describedby={undefined}
          onPointerDownOutside={(event) => event.preventDefault()}
          className="fixed inset-0 z-[60] outline-none"
        >
          {/* The dimming around the spotlight is its outline, not a spread shadow: drawn the same, but a
              shadow that size left about 2 MiB more in the web process for as long as the tour shows. */}
          <div
            data-slot="tour-spotlight"
            className="pointer-events-none absolute rounded-2xl outline-[9999px] outline-solid outline-[rgb(10_8_4/0.55)] transition-all duration-300"
            style={spotStyle}
          />
          {cardStyle ? (
            tourCard
          ) : (
            <div className="pointer-events-none absolute inset-x-0 top-0 grid h-[80%] place-items-center">
              <div className="pointer-events-auto">{tourCard}</div>
            </div>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
