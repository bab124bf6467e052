// Pure rules of the account views: when a plan counts as ending, the upgrade offer, the plan
// picker's first choice, yearly savings and the wording of a price quote.
import { formatYuan, planDisplayName, type MessageTable, type PageLanguage } from "@/lib/i18n";
import type { AccountInfo, CataloguePlan, PlanCatalogue, PriceQuote } from "@/lib/types";
import { formatDate } from "@/lib/formatters";

const DAY_MS = 86_400_000;
export type Cycle = "monthly" | "yearly";
export type DateLocale = "zh-CN" | "en";

export interface ExpiryInfo {
  daysLeft: number;
  endsAt: string;
}

/** A paid plan without a follow-on plan that ends within the given days, or null. */
export function expiryInfo(account: AccountInfo, days = 5, now: number = Date.now()): ExpiryInfo | null {
  if (account.plan_id === "free" || !account.plan_ends_at || account.next_plan_id) return null;
  const left = Date.parse(account.plan_ends_at) - now;
  if (!(left > 0) || left > days * DAY_MS) return null;
  return { daysLeft: Math.floor(left / DAY_MS), endsAt: account.plan_ends_at };
}

export interface UpgradeOffer {
  account: AccountInfo;
  free: boolean;
  quota: number | null;
  left: number;
  out: boolean;
  ending: ExpiryInfo | null;
}

/** What the upgrade card offers, or null when the plan is neither free, used up nor ending. */
export function upgradeOffer(account: AccountInfo, now: number = Date.now()): UpgradeOffer | null {
  const free = account.plan_id === "free";
  const quota = account.monthly_words;
  const left = (account.remaining_words ?? 0) + account.topup_words;
  const out = quota !== null && left <= 0;
  const ending = out ? null : expiryInfo(account, 10, now);
  if (!free && !out && !ending) return null;
  return { account, free, quota, left, out, ending };
}

export function planPrice(plan: CataloguePlan, cycle: Cycle): number {
  return cycle === "monthly" ? plan.monthly_price_fen : plan.yearly_price_fen;
}

/** Whole months a year costs less than twelve monthly payments, from the first plan only. */
export function yearlySavingMonths(plans: readonly CataloguePlan[]): number {
  const first = plans[0];
  if (!first || first.monthly_price_fen <= 0) return 0;
  return Math.floor(12 - first.yearly_price_fen / first.monthly_price_fen);
}

export type Selection = { kind: "plan"; id: string } | { kind: "topup" };

/** The picker's first choice: the current plan to renew, else the next plan up, else extra words. */
export function firstSelection(account: AccountInfo, catalogue: PlanCatalogue, renew: boolean): Selection | null {
  const plans = catalogue.plans;
  const r = plans.findIndex((plan) => plan.id === account.plan_id);
  if (renew && r >= 0) return { kind: "plan", id: plans[r].id };
  const next = plans[r + 1];
  if (next) return { kind: "plan", id: next.id };
  if (catalogue.topup && r >= 0 && plans[r].monthly_words !== null) return { kind: "topup" };
  const fallback = plans[Math.max(r, 0)];
  return fallback ? { kind: "plan", id: fallback.id } : null;
}

export function longDate(text: string, locale: DateLocale): string {
  return formatDate(new Date(text), locale, { day: "numeric", month: "short", year: "numeric" });
}

export function shortDate(text: string, locale: DateLocale): string {
  return formatDate(new Date(text), locale, { day: "numeric", month: "short" });
}

/** The line under the plan list that says what the quoted change does. */
export function quoteExplanation(
  t: MessageTable,
  language: PageLanguage,
  account: AccountInfo,
  plan: CataloguePlan | null,
  cycle: Cycle,
  quote: PriceQuote | null,
): string {
  if (!plan || !quote) return "";
  const locale: DateLocale = language === "zh" ? "zh-CN" : "en";
  const a = planDisplayName(t, plan.id, plan.name);
  const o = planDisplayName(t, account.plan_id, account.plan_name);
  if (quote.starts === "after") {
    if (plan.id !== account.plan_id) return t.plans.explainDowngrade(a, o, longDate(quote.starts_at, locale));
    let text = t.plans.explainExtend(a, cycle === "yearly", longDate(quote.ends_at, locale));
    if (account.monthly_words !== null && (account.remaining_words ?? 0) + account.topup_words <= 0) {
      text += ` ${t.plans.extendNoWords(longDate(account.period_end, locale))}`;
    }
    return text;
  }
  if (quote.amount_fen === 0) return t.plans.explainCovered(a, o, longDate(quote.ends_at, locale));
  if (quote.credit_fen > 0) {
    return t.plans.explainUpgrade(a, o, formatYuan(quote.credit_fen, language), formatYuan(quote.amount_fen, language));
  }
  return t.plans.explainUpgradeNoCredit(a, o);
}

export const SIGN_IN_KIND_KEY = "quorvane.sign-in-kind";
export const EXPIRY_REMINDED_PREFIX = "quorvane.expiry-reminded:";

export function readSignInKind(): "phone" | "email" {
  try {
    return localStorage.getItem(SIGN_IN_KIND_KEY) === "email" ? "email" : "phone";
  } catch {
    return "phone";
  }
}

export function storeSignInKind(kind: "phone" | "email"): void {
  try {
    localStorage.setItem(SIGN_IN_KIND_KEY, kind);
  } catch {
    // The next sign-in then starts on the phone tab.
  }
}
