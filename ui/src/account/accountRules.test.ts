import { Messages } from "@/lib/i18n";
import { sampleAccount, sampleCatalogue } from "@/test/fakeBackend";
import type { PriceQuote } from "@/lib/types";
import { expiryInfo, firstSelection, quoteExplanation, upgradeOffer, yearlySavingMonths } from "./accountRules";

const DAY = 86_400_000;
const now = Date.UTC(2026, 11, 16, 12);
const endsIn = (ms: number) => new Date(now + ms).toISOString();
const paid = (overrides = {}) => sampleAccount({ plan_id: "basic", plan_name: "Basic", monthly_words: 200_000, remaining_words: 150_000, ...overrides });

describe("expiryInfo", () => {
  it.each([
    ["exactly 5 days away", paid({ plan_ends_at: endsIn(5 * DAY) }), { daysLeft: 5 }],
    ["one millisecond beyond 5 days", paid({ plan_ends_at: endsIn(5 * DAY + 1) }), null],
    ["in the past", paid({ plan_ends_at: endsIn(-1) }), null],
    ["within the hour", paid({ plan_ends_at: endsIn(3_600_000) }), { daysLeft: 0 }],
    ["a free plan", sampleAccount({ plan_ends_at: endsIn(DAY) }), null],
    ["a follow-on plan bought", paid({ plan_ends_at: endsIn(DAY), next_plan_id: "pro" }), null],
    ["no end", paid(), null],
  ])("%s", (_case, account, expected) => {
    const info = expiryInfo(account, 5, now);
    if (expected === null) expect(info).toBeNull();
    else expect(info).toEqual({ ...expected, endsAt: account.plan_ends_at });
  });
});

describe("upgradeOffer", () => {
  it("offers renewal 8 days ahead, which the 5-day reminder does not yet see", () => {
    const account = paid({ plan_ends_at: endsIn(8 * DAY) });
    expect(upgradeOffer(account, now)?.ending?.daysLeft).toBe(8);
    expect(expiryInfo(account, 5, now)).toBeNull();
  });

  it("counts a used-up paid plan as out, not as ending", () => {
    const offer = upgradeOffer(paid({ remaining_words: 0, plan_ends_at: endsIn(DAY) }), now);
    expect(offer).toMatchObject({ out: true, ending: null, left: 0 });
  });

  it("counts extra words as left and offers nothing to a paid plan in good standing", () => {
    expect(upgradeOffer(paid({ remaining_words: null, topup_words: 10 }), now)).toBeNull();
    expect(upgradeOffer(sampleAccount(), now)).toMatchObject({ free: true, out: false });
  });
});

describe("plan picker rules", () => {
  const catalogue = sampleCatalogue();

  it.each([
    ["a free account, the next plan up", sampleAccount(), false, { kind: "plan", id: "basic" }],
    ["renewing, the current plan", paid(), true, { kind: "plan", id: "basic" }],
    ["renewing a plan not on sale, the first plan", paid({ plan_id: "legacy" }), true, { kind: "plan", id: "free" }],
    ["the last, unlimited plan, that plan", paid({ plan_id: "pro", monthly_words: null }), false, { kind: "plan", id: "pro" }],
  ])("starts with %s", (_case, account, renew, expected) => {
    expect(firstSelection(account, catalogue, renew)).toEqual(expected);
  });

  it("starts on extra words on the last plan when it has a word limit", () => {
    const limited = { ...catalogue, plans: catalogue.plans.map((p) => (p.id === "pro" ? { ...p, monthly_words: 1_000_000 } : p)) };
    expect(firstSelection(paid({ plan_id: "pro" }), limited, false)).toEqual({ kind: "topup" });
    expect(firstSelection(paid(), { ...catalogue, plans: [] }, false)).toBeNull();
  });

  it("counts the months a year saves from the first plan only", () => {
    expect(yearlySavingMonths(catalogue.plans)).toBe(0);
    expect(yearlySavingMonths(catalogue.plans.slice(1))).toBe(2);
    expect(yearlySavingMonths([])).toBe(0);
  });
});

describe("quoteExplanation", () => {
  const t = Messages.en;
  const basic = sampleCatalogue().plans[1];
  const pro = sampleCatalogue().plans[2];
  const quote = (overrides: Partial<PriceQuote>): PriceQuote => ({
    amount_fen: 1000,
    credit_fen: 0,
    starts: "today",
    starts_at: "2026-12-16T00:00:00Z",
    ends_at: "2027-12-16T00:00:00Z",
    ...overrides,
  });

  it.each([
    ["no quote", paid(), pro, null, ""],
    ["a downgrade", paid({ plan_id: "pro", plan_name: "Pro" }), basic, quote({ starts: "after", starts_at: "2027-01-05T12:00:00Z" }), "Basic starts when Pro ends, on Jan 5, 2027."],
    ["an upgrade with credit", paid(), pro, quote({ credit_fen: 990, amount_fen: 40000 }), "Pro starts today. ¥9.9 left on Basic is taken off, so you pay ¥400."],
    ["an upgrade without credit", paid(), pro, quote({}), "Pro starts today and Basic ends. Nothing is left on Basic to take off."],
    ["an upgrade covered", paid(), pro, quote({ amount_fen: 0, ends_at: "2027-03-01T12:00:00Z" }), "What is left on Basic covers it, so there is nothing to pay. Pro starts today and runs until Mar 1, 2027."],
  ])("words %s", (_case, account, plan, q, text) => {
    expect(quoteExplanation(t, "en", account, plan, "yearly", q)).toBe(text);
  });

  it("adds that the month's words do not come back when extending a used-up plan", () => {
    const account = paid({ remaining_words: 0, topup_words: 0, period_end: "2027-01-01T12:00:00Z" });
    const text = quoteExplanation(t, "en", account, basic, "monthly", quote({ starts: "after", ends_at: "2027-02-16T12:00:00Z" }));
    expect(text).toBe(
      "Adds a month to Basic. It then runs until Feb 16, 2027. This month's words do not come back: they reset on Jan 1, 2027. To keep going now, choose a bigger plan.",
    );
  });
});
