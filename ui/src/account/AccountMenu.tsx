// What the Start page and Settings show of the plan: the account menu, the plan summary, the
// upgrade card, and the reminder that a paid plan is about to end.
import { UserRound } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { KeyCaps } from "@/components/KeyCaps";
import { SettingsRow } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { windowLabel } from "@/shell";
import { formatWords, planDisplayName } from "@/lib/i18n";
import { primaryModifierLabel } from "@/lib/platform";
import { useAppStore, useBuiltInSelected, useDateLocale, useMessages } from "@/lib/store";
import type { AccountInfo } from "@/lib/types";
import { cn } from "@/lib/utils";
import { EXPIRY_REMINDED_PREFIX, expiryInfo, longDate, shortDate, upgradeOffer, type UpgradeOffer } from "./accountRules";
import { formatNumber } from "@/lib/formatters";

const REMINDER_MS = 12_000;

function useSignedInAccount(): AccountInfo | null {
  return useAppStore((state) => (state.account.state === "ready" ? state.account.account : null));
}

function usePlanName(account: AccountInfo): string {
  return planDisplayName(useMessages(), account.plan_id, account.plan_name);
}

/** Two rows for the top of the Settings Dictation section. */
export function PlanSummary() {
  const account = useSignedInAccount();
  return account ? <PlanSummaryRows account={account} /> : null;
}

function PlanSummaryRows({ account }: { account: AccountInfo }) {
  const t = useMessages();
  const language = useAppStore((state) => state.locale);
  const locale = useDateLocale();
  const openPlans = useAppStore((state) => state.openPlans);
  const name = planDisplayName(t, account.plan_id, account.plan_name);
  const ending = expiryInfo(account);
  const free = account.plan_id === "free";
  const hints = [t.account.resets(shortDate(account.period_end, locale))];
  if (account.topup_words > 0) hints.push(t.account.topup(formatWords(account.topup_words, language)));
  if (account.plan_ends_at) hints.push(t.account.planUntil(longDate(account.plan_ends_at, locale)));
  if (account.next_plan_id && account.next_plan_starts_at) {
    const next = planDisplayName(t, account.next_plan_id, account.next_plan_name ?? account.next_plan_id);
    hints.push(t.account.nextPlan(next, longDate(account.next_plan_starts_at, locale)));
  }
  const grouped = (n: number) => formatNumber(n, locale);
  return (
    <>
      <SettingsRow
        label={name}
        control={
          <Button size="sm" variant={ending || free ? "default" : "outline"} onClick={() => void openPlans(ending ? "renew" : null)}>
            {ending ? t.expiry.renew : free ? t.account.upgrade : t.account.manage}
          </Button>
        }
      />
      <SettingsRow
        label={t.account.wordsThisMonth}
        hint={hints.join(language === "zh" ? "" : " ")}
        control={
          <span className="text-[13px] tabular-nums">
            {account.monthly_words === null
              ? t.account.unlimited
              : t.account.leftOf(grouped(account.remaining_words ?? 0), grouped(account.monthly_words))}
          </span>
        }
      />
    </>
  );
}

/** The account button at the right of the Start page's header. */
export function AccountMenu({ onSettings }: { onSettings: () => void }) {
  const t = useMessages();
  const state = useAppStore((s) => s.account);
  const setSignInOpen = useAppStore((s) => s.setSignInOpen);
  const refreshAccount = useAppStore((s) => s.refreshAccount);
  if (state.state === "loading") return null;
  if (state.state === "failed" || state.account === null) {
    return (
      <Button
        variant="outline"
        size="sm"
        className="rounded-full"
        onClick={() => {
          setSignInOpen(true);
          void refreshAccount();
        }}
      >
        {t.account.signIn}
      </Button>
    );
  }
  return <AccountPopover account={state.account} onSettings={onSettings} />;
}

function AccountPopover({ account, onSettings }: { account: AccountInfo; onSettings: () => void }) {
  const t = useMessages();
  const language = useAppStore((s) => s.locale);
  const locale = useDateLocale();
  const openPlans = useAppStore((s) => s.openPlans);
  const setQuickOpen = useAppStore((s) => s.setQuickOpen);
  const setShortcutsOpen = useAppStore((s) => s.setShortcutsOpen);
  const [open, setOpen] = useState(false);
  const name = usePlanName(account);
  const ending = expiryInfo(account);
  const quota = account.monthly_words;
  const remaining = account.remaining_words ?? 0;
  const low = account.plan_id === "free" || (quota !== null && quota > 0 && remaining / quota < 0.1);
  const act = (work: () => void) => () => {
    setOpen(false);
    work();
  };
  const item = "flex w-full items-center justify-between rounded-sm px-2 py-1.5 text-[13px] hover:bg-accent";
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button
          type="button"
          aria-label={t.accountMenu.label}
          className={cn("flex size-8 items-center justify-center rounded-full bg-muted text-muted-foreground", open && "text-foreground ring-2 ring-ring")}
        >
          <UserRound size={16} aria-hidden />
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" sideOffset={6} className="w-64 p-2">
        <div className="flex items-center justify-between gap-2 px-2 pt-1 text-[13px]">
          <span className="font-medium">{name}</span>
          <span className="machine truncate font-mono text-xs text-muted-foreground">{account.phone ?? account.email}</span>
        </div>
        <p className="px-2 pt-1 text-xs text-muted-foreground">
          {quota === null
            ? t.accountMenu.unlimited(shortDate(account.plan_ends_at ?? account.period_end, locale))
            : t.accountMenu.left(formatWords(remaining, language), shortDate(account.period_end, locale))}
        </p>
        {ending && <p className="px-2 pt-1 text-xs text-destructive">{t.expiry.soon(name, shortDate(ending.endsAt, locale))}</p>}
        <div className="px-2 py-2">
          {ending ? (
            <Button size="sm" className="w-full" onClick={act(() => void openPlans("renew"))}>
              {t.expiry.renew}
            </Button>
          ) : (
            <Button size="sm" variant={low ? "default" : "outline"} className="w-full" onClick={act(() => void openPlans(null))}>
              {low ? t.accountMenu.upgrade : t.accountMenu.manage}
            </Button>
          )}
        </div>
        <div className="-mx-2 my-1 h-px bg-border" />
        <button type="button" className={item} onClick={act(() => setQuickOpen(true))}>
          {t.quick.title}
          <KeyCaps keys={[primaryModifierLabel, "K"]} />
        </button>
        <button type="button" className={item} onClick={act(() => setShortcutsOpen(true))}>
          {t.quick.shortcuts}
          <KeyCaps keys={[primaryModifierLabel, "/"]} />
        </button>
        <button type="button" className={item} onClick={act(onSettings)}>
          {t.accountMenu.settings}
        </button>
      </PopoverContent>
    </Popover>
  );
}

/** The upgrade offer while the built-in service is chosen and the user is signed in. */
export function useUpgradeOffer(): UpgradeOffer | null {
  const builtIn = useBuiltInSelected();
  const account = useSignedInAccount();
  if (!builtIn || !account) return null;
  return upgradeOffer(account);
}

export function UpgradeCard({ offer }: { offer: UpgradeOffer }) {
  const t = useMessages();
  const language = useAppStore((s) => s.locale);
  const locale = useDateLocale();
  const catalogue = useAppStore((s) => s.catalogue);
  const openPlans = useAppStore((s) => s.openPlans);
  const { account, quota, left, out, ending } = offer;
  const plans = catalogue?.plans ?? [];
  const r = plans.findIndex((p) => p.id === account.plan_id);
  const next = plans[r + 1];
  const words = (n: number) => formatWords(n, language).replace(/ /g, "\u00a0");
  const name = planDisplayName(t, account.plan_id, account.plan_name);

  const status = out
    ? t.upgradeCard.usedUp(shortDate(account.period_end, locale))
    : ending
      ? t.upgradeCard.daysLeft(ending.daysLeft)
      : quota !== null
        ? t.upgradeCard.left(words(left), words(quota))
        : null;
  const headline = ending
    ? t.upgradeCard.renew
    : next && next.monthly_words === null
      ? t.upgradeCard.offerUnlimited(planDisplayName(t, next.id, next.name))
      : next
        ? t.upgradeCard.offer(planDisplayName(t, next.id, next.name), words(next.monthly_words ?? 0))
        : t.upgradeCard.offerAny;
  const detail = ending ? (quota === null ? name : t.upgradeCard.renewDetail(name, words(quota))) : offer.free ? null : t.upgradeCard.credit;
  const filled = quota === null ? 0 : Math.min(1, Math.max(0, (quota - left) / quota));

  return (
    <div
      data-slot="upgrade-card"
      className={cn("w-[340px] rounded-xl border bg-card p-4 [@media(max-height:620px)]:w-[250px]", out ? "border-destructive/50" : "border-border")}
    >
      <div className="flex items-center justify-between gap-2 text-[13px]">
        <span className="font-medium">{name}</span>
        {status && <span className={cn("text-xs", out ? "text-destructive" : "text-muted-foreground")}>{status}</span>}
      </div>
      {quota !== null && (
        <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-muted">
          <div data-slot="upgrade-bar" className={cn("h-full", out ? "bg-destructive" : "bg-primary")} style={{ width: `${filled * 100}%` }} />
        </div>
      )}
      <p className="mt-3 text-[13px] font-medium">{headline}</p>
      {detail && <p className="text-xs text-muted-foreground">{detail}</p>}
      <Button size="sm" className="mt-3" onClick={() => void openPlans(ending ? "renew" : null)}>
        {ending ? t.expiry.renew : t.upgradeCard.upgrade}
      </Button>
    </div>
  );
}

/** Shows one reminder per plan end, in the main window, while the built-in service is chosen. */
export function useExpiryReminder(): void {
  const t = useMessages();
  const builtIn = useBuiltInSelected();
  const account = useSignedInAccount();
  const openPlans = useAppStore((s) => s.openPlans);
  useEffect(() => {
    if (windowLabel() !== "main" || !builtIn || !account) return;
    const info = expiryInfo(account);
    if (!info) return;
    const key = EXPIRY_REMINDED_PREFIX + info.endsAt;
    try {
      if (localStorage.getItem(key) !== null) return;
      localStorage.setItem(key, "1");
    } catch {
      // Shown without being remembered.
    }
    toast(t.expiry.toast(planDisplayName(t, account.plan_id, account.plan_name), info.daysLeft), {
      duration: REMINDER_MS,
      action: { label: t.expiry.renew, onClick: () => void openPlans("renew") },
    });
  }, [account, builtIn, t, openPlans]);
}
