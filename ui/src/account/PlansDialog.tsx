// Buying a plan or extra words: the plan picker with the service's quote, then the payment
// provider's QR page in a frame while the order is polled until it is paid or closed.
import { Check, Loader2, Minus, Plus } from "lucide-react";
import { InfoTip } from "@/components/InfoTip";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Switch } from "@/components/ui/switch";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { formatWords, formatYuan, planDisplayName } from "@/lib/i18n";
import { useAppStore, useMessages } from "@/lib/store";
import type { AccountInfo, OrderRequest, PaymentOrder, PlanCatalogue, PriceQuote } from "@/lib/types";
import { cn } from "@/lib/utils";
import { firstSelection, planPrice, quoteExplanation, yearlySavingMonths, type Cycle, type Selection } from "./accountRules";

const POLL_MS = 2000;

/** The payment page's address when it is a secure web page; anything else is not framed at all. */
export function payFrameUrl(text: string | null | undefined): string | null {
  if (!text) return null;
  try {
    return new URL(text).protocol === "https:" ? text : null;
  } catch {
    return null;
  }
}

/** Shows the plans dialog while it is asked for, the catalogue is loaded and the user is signed in. */
export function PlansDialogHost() {
  const open = useAppStore((state) => state.plansOpen);
  const intent = useAppStore((state) => state.plansIntent);
  const catalogue = useAppStore((state) => state.catalogue);
  const account = useAppStore((state) => (state.account.state === "ready" ? state.account.account : null));
  const setPlansOpen = useAppStore((state) => state.setPlansOpen);
  if (!open || !catalogue || !account) return null;
  return <PlansDialog account={account} catalogue={catalogue} renew={intent === "renew"} onClose={() => setPlansOpen(false)} />;
}

export interface PlansDialogProps {
  account: AccountInfo;
  catalogue: PlanCatalogue;
  renew: boolean;
  onClose: () => void;
}

export function PlansDialog({ account, catalogue, renew, onClose }: PlansDialogProps) {
  const [order, setOrder] = useState<PaymentOrder | null>(null);
  const [pickerKey, setPickerKey] = useState(0);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-lg">
        {order ? (
          <PaymentView
            order={order}
            catalogue={catalogue}
            onBack={() => {
              setOrder(null);
              setPickerKey((key) => key + 1);
            }}
            onClose={onClose}
          />
        ) : (
          <PlanPicker key={pickerKey} account={account} catalogue={catalogue} renew={renew} onOrder={setOrder} onClose={onClose} />
        )}
      </DialogContent>
    </Dialog>
  );
}

export interface PlanPickerProps {
  account: AccountInfo;
  catalogue: PlanCatalogue;
  renew: boolean;
  onOrder: (order: PaymentOrder) => void;
  onClose: () => void;
}

export function PlanPicker({ account, catalogue, renew, onOrder, onClose }: PlanPickerProps) {
  const t = useMessages();
  const language = useAppStore((state) => state.locale);
  const [packs, setPacks] = useState(1);
  const [creating, setCreating] = useState(false);
  const [cycle, setCycle] = useState<Cycle>("yearly");
  const [selection, setSelection] = useState<Selection | null>(() => firstSelection(account, catalogue, renew));
  const [kept, setKept] = useState<{ key: string; quote: PriceQuote } | null>(null);
  const paid = account.plan_id !== "free";
  const plan = selection?.kind === "plan" ? (catalogue.plans.find((p) => p.id === selection.id) ?? null) : null;
  const key = plan ? `${plan.id}:${cycle}` : null;
  const offer = catalogue.topup ?? null;

  useEffect(() => {
    if (!plan || !paid || key === null) return;
    let live = true;
    Api.quote({ kind: "plan", plan_id: plan.id, cycle }).then(
      (quote) => {
        if (live) setKept({ key, quote });
      },
      () => {},
    );
    return () => {
      live = false;
    };
    // The key names the plan and the cycle, so it alone decides when to ask again.
  }, [key]);

  const quote = kept && kept.key === key ? kept.quote : null;
  const waiting = plan !== null && paid && quote === null;
  const amount = plan ? (quote ? quote.amount_fen : planPrice(plan, cycle)) : offer ? offer.price_fen * packs : 0;
  const saving = yearlySavingMonths(catalogue.plans);
  const showTopup = offer !== null && paid && account.monthly_words !== null;

  const pay = async () => {
    if (!selection) return;
    const request: OrderRequest = plan ? { kind: "plan", plan_id: plan.id, cycle } : { kind: "topup", packs };
    setCreating(true);
    try {
      onOrder(await Api.createOrder(request));
    } catch (failure) {
      showError(failure);
    } finally {
      setCreating(false);
    }
  };

  return (
    <>
      <DialogHeader>
        <DialogTitle className="flex items-center gap-1">
          {t.plans.title}
          <InfoTip label={t.plans.rulesLabel} lines={t.plans.rules} />
        </DialogTitle>
        <DialogDescription>{t.plans.description}</DialogDescription>
      </DialogHeader>
      <div className="flex items-center justify-end gap-2 text-[13px]">
        {saving > 0 && <span className="rounded-full bg-accent px-2 py-0.5 text-xs">{t.plans.yearlySave(saving)}</span>}
        <button type="button" className={cn(cycle === "monthly" ? "font-medium" : "text-muted-foreground")} onClick={() => setCycle("monthly")}>
          {t.plans.monthly}
        </button>
        <Switch checked={cycle === "yearly"} aria-label={t.plans.yearly} onCheckedChange={(on) => setCycle(on ? "yearly" : "monthly")} />
        <button type="button" className={cn(cycle === "yearly" ? "font-medium" : "text-muted-foreground")} onClick={() => setCycle("yearly")}>
          {t.plans.yearly}
        </button>
      </div>
      <div role="radiogroup" aria-label={t.plans.title} className="flex flex-col gap-2">
        {catalogue.plans.map((p) => (
          <PlanOption key={p.id} selected={plan?.id === p.id} onSelect={() => setSelection({ kind: "plan", id: p.id })}>
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2 font-medium">
                {planDisplayName(t, p.id, p.name)}
                {p.id === account.plan_id && <span className="rounded-full bg-muted px-1.5 text-[11px] text-muted-foreground">{t.plans.current}</span>}
              </div>
              <div className="text-xs text-muted-foreground">
                {p.monthly_words === null ? t.plans.unlimitedWords : t.plans.wordsAMonth(formatWords(p.monthly_words, language))}
              </div>
            </div>
            <div className="text-right">
              <div className="font-medium tabular-nums">
                {formatYuan(planPrice(p, cycle), language)}
                <span className="text-xs text-muted-foreground">{cycle === "yearly" ? t.plans.perYearShort : t.plans.perMonthShort}</span>
              </div>
              {cycle === "yearly" && (
                <div className="text-xs text-muted-foreground">
                  {t.plans.equivalentBefore}
                  <s>{formatYuan(p.monthly_price_fen, language)}</s>{" "}
                  <span className="text-foreground">{formatYuan(Math.round(p.yearly_price_fen / 12), language)}</span>
                  {t.plans.equivalentAfter}
                </div>
              )}
            </div>
          </PlanOption>
        ))}
      </div>
      {showTopup && offer && (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-1 text-xs text-muted-foreground">
            {t.plans.extraWords}
            <InfoTip label={t.plans.topupRulesLabel} lines={t.plans.topupRules} />
          </div>
          <div role="radiogroup" aria-label={t.plans.extraWords}>
            <PlanOption selected={selection?.kind === "topup"} onSelect={() => setSelection({ kind: "topup" })}>
              <span className="flex-1 font-medium">{formatWords(offer.words * packs, language)}</span>
              <PackStepper
                value={packs}
                max={offer.max_packs_per_order}
                onChange={(value) => {
                  setPacks(value);
                  setSelection({ kind: "topup" });
                }}
              />
              <span className="w-20 text-right font-medium tabular-nums">{formatYuan(offer.price_fen * packs, language)}</span>
            </PlanOption>
          </div>
        </div>
      )}
      {paid && (
        <p data-slot="quote-explanation" className="min-h-8 text-xs text-muted-foreground">
          {quoteExplanation(t, language, account, plan, cycle, quote)}
        </p>
      )}
      <DialogFooter>
        <Button variant="outline" onClick={onClose}>
          {t.common.cancel}
        </Button>
        <Button disabled={creating || waiting || !selection} onClick={() => void pay()}>
          {(creating || waiting) && <Loader2 size={14} className="animate-spin" aria-hidden />}
          {quote && quote.amount_fen === 0 ? t.plans.switchCovered : t.plans.pay(formatYuan(amount, language))}
        </Button>
      </DialogFooter>
    </>
  );
}

export interface PlanOptionProps {
  selected: boolean;
  onSelect: () => void;
  children: ReactNode;
}

export function PlanOption({ selected, onSelect, children }: PlanOptionProps) {
  const keyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === " " || event.key === "Enter") {
      event.preventDefault();
      onSelect();
    }
  };
  return (
    <div
      role="radio"
      aria-checked={selected}
      tabIndex={0}
      onClick={onSelect}
      onKeyDown={keyDown}
      className={cn(
        "flex cursor-pointer items-center gap-3 rounded-lg border border-border px-3 py-2.5 text-[13px] outline-none focus-visible:ring-2 focus-visible:ring-ring",
        selected && "border-primary bg-primary/5",
      )}
    >
      <span
        className={cn(
          "flex size-4 shrink-0 items-center justify-center rounded-full border border-input",
          selected && "border-primary bg-primary text-primary-foreground",
        )}
      >
        {selected && <Check size={10} aria-hidden />}
      </span>
      {children}
    </div>
  );
}

export interface PackStepperProps {
  value: number;
  max: number;
  onChange: (value: number) => void;
}

export function PackStepper({ value, max, onChange }: PackStepperProps) {
  const t = useMessages();
  return (
    <div className="flex items-center gap-1" onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}>
      <Button variant="outline" size="icon-sm" aria-label={t.plans.fewerPacks} disabled={value <= 1} onClick={() => onChange(value - 1)}>
        <Minus size={12} aria-hidden />
      </Button>
      <span className="machine w-6 text-center font-mono tabular-nums">{value}</span>
      <Button variant="outline" size="icon-sm" aria-label={t.plans.morePacks} disabled={value >= max} onClick={() => onChange(value + 1)}>
        <Plus size={12} aria-hidden />
      </Button>
    </div>
  );
}

export interface PaymentViewProps {
  order: PaymentOrder;
  catalogue: PlanCatalogue;
  onBack: () => void;
  onClose: () => void;
}

export function PaymentView({ order, catalogue, onBack, onClose }: PaymentViewProps) {
  const t = useMessages();
  const language = useAppStore((state) => state.locale);
  const [current, setCurrent] = useState(order);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    if (current.status !== "pending") return;
    const timer = setTimeout(() => {
      Api.order(current.id).then(
        (next) => {
          if (live.current) setCurrent(next);
        },
        () => {
          if (live.current) setCurrent((same) => ({ ...same }));
        },
      );
    }, POLL_MS);
    return () => clearTimeout(timer);
  }, [current]);

  const plan = current.plan_id ? catalogue.plans.find((p) => p.id === current.plan_id) : undefined;
  const words = (catalogue.topup?.words ?? 0) * (current.packs ?? 1);
  const planName = plan ? planDisplayName(t, plan.id, plan.name) : "";

  if (current.status === "paid") {
    return (
      <div className="flex flex-col items-center gap-3 py-4 text-center">
        <span className="flex size-12 items-center justify-center rounded-full bg-primary text-primary-foreground">
          <Check size={24} aria-hidden />
        </span>
        <DialogTitle>{t.plans.paid}</DialogTitle>
        <DialogDescription>{plan ? t.plans.planActive(planName) : t.plans.wordsAdded(formatWords(words, language))}</DialogDescription>
        <Button onClick={onClose}>{t.common.done}</Button>
      </div>
    );
  }

  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <DialogHeader className="items-center">
        <DialogTitle>{t.plans.scanTitle}</DialogTitle>
        <DialogDescription>{t.plans.scanBody(formatYuan(current.amount_fen, language))}</DialogDescription>
      </DialogHeader>
      <div className="rounded-xl bg-white p-3">
        {payFrameUrl(current.pay_url) ? (
          <iframe
            src={payFrameUrl(current.pay_url)!}
            title={t.plans.qrLabel}
            width={200}
            height={200}
            sandbox="allow-scripts allow-same-origin allow-forms"
            scrolling="no"
            className="block border-0"
          />
        ) : (
          <div data-slot="pay-frame-empty" className="size-[200px]" />
        )}
      </div>
      <p className="text-[13px]">
        {plan ? t.plans.orderPlan(planName, current.cycle === "yearly") : t.plans.orderTopup(formatWords(words, language))}
      </p>
      {current.status === "pending" ? (
        <p className="flex items-center gap-2 text-xs text-muted-foreground">
          <Loader2 size={12} className="animate-spin" aria-hidden />
          {t.plans.waiting}
        </p>
      ) : (
        <p className="text-xs text-destructive">{t.plans.closed}</p>
      )}
      <Button variant="outline" onClick={onBack}>
        {t.common.back}
      </Button>
    </div>
  );
}
