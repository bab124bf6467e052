import { act, render, renderHook, screen } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { Toaster } from "sonner";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend, builtinProvider, sampleAccount } from "@/test/fakeBackend";
import type { AccountInfo } from "@/lib/types";
import { AccountMenu, PlanSummary, UpgradeCard, useExpiryReminder, useUpgradeOffer } from "./AccountMenu";
import { upgradeOffer } from "./accountRules";

const DAY = 86_400_000;
let backend: FakeBackend;

function signedIn(account: AccountInfo) {
  useAppStore.setState({ account: { state: "ready", account } });
}

beforeEach(() => {
  localStorage.clear();
  backend = new FakeBackend().install("main");
  useAppStore.setState({
    ...initialStoreData(),
    locale: "en",
    settings: backend.model.settings,
    providers: [builtinProvider("session")],
    catalogue: backend.model.catalogue,
  });
});

const endingIn = (days: number) =>
  sampleAccount({ plan_id: "basic", plan_name: "Basic", monthly_words: 200_000, remaining_words: 150_000, plan_ends_at: new Date(Date.now() + days * DAY + 60_000).toISOString() });

describe("expiry reminder", () => {
  function Host() {
    useExpiryReminder();
    return <Toaster />;
  }

  it("reminds once per plan end", async () => {
    signedIn(endingIn(3));
    const { unmount } = render(<Host />);
    expect(await screen.findByText("Basic ends in 3 days. Renew to keep your monthly words.")).toBeInTheDocument();
    unmount();
    render(<Host />);
    expect(screen.queryByText(/ends in 3 days/)).toBeNull();
    act(() => signedIn(endingIn(4)));
    expect(await screen.findByText("Basic ends in 4 days. Renew to keep your monthly words.")).toBeInTheDocument();
  });

  it("says nothing 8 days ahead, while the upgrade card already offers renewal", () => {
    signedIn(endingIn(8));
    render(<Host />);
    expect(screen.queryByText(/Renew to keep/)).toBeNull();
    const { result } = renderHook(() => useUpgradeOffer());
    expect(result.current?.ending?.daysLeft).toBe(8);
  });
});

describe("upgrade card", () => {
  it("shows a used-up paid plan as used up, without days left", () => {
    const account = { ...endingIn(2), remaining_words: 0, period_end: "2027-01-01T12:00:00Z" };
    render(<UpgradeCard offer={upgradeOffer(account)!} />);
    expect(screen.getByText("Used up · resets Jan 1")).toBeInTheDocument();
    expect(screen.queryByText(/Ends in/)).toBeNull();
    expect(screen.getByText("Upgrade to Pro · no word limit")).toBeInTheDocument();
    expect((document.querySelector("[data-slot=upgrade-bar]") as HTMLElement).style.width).toBe("100%");
  });

  it("offers the next plan to a free account", async () => {
    const account = sampleAccount({ remaining_words: 5000 });
    const { container } = render(<UpgradeCard offer={upgradeOffer(account)!} />);
    // Word counts keep their number and unit on one line.
    expect(container.textContent).toContain("5,000\u00a0words of 20,000\u00a0words left");
    expect(container.textContent).toContain("Upgrade to Basic · 200,000\u00a0words a month");
    await userEvent.click(screen.getByRole("button", { name: "Upgrade" }));
    expect(useAppStore.getState().plansOpen).toBe(true);
    expect(useAppStore.getState().plansIntent).toBeNull();
  });
});

describe("account menu and plan summary", () => {
  it("offers sign-in when signed out and the plan when signed in", async () => {
    signedIn(null as unknown as AccountInfo);
    const { rerender } = render(<AccountMenu onSettings={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(useAppStore.getState().signInOpen).toBe(true);
    act(() => signedIn(endingIn(2)));
    const onSettings = vi.fn();
    rerender(<AccountMenu onSettings={onSettings} />);
    await userEvent.click(screen.getByRole("button", { name: "Account" }));
    expect(await screen.findByText("13800000000")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(onSettings).toHaveBeenCalled();
  });

  it("sums up the plan's words and what follows it", () => {
    signedIn(
      sampleAccount({
        plan_id: "pro",
        plan_name: "Pro",
        monthly_words: 1_000_000,
        remaining_words: 250_000,
        topup_words: 50_000,
        period_end: "2027-01-10T12:00:00Z",
        plan_ends_at: "2027-06-01T12:00:00Z",
        next_plan_id: "basic",
        next_plan_starts_at: "2027-06-01T12:00:00Z",
      }),
    );
    render(<PlanSummary />);
    expect(screen.getByText("250,000 left of 1,000,000")).toBeInTheDocument();
    expect(
      screen.getByText("Resets Jan 10. Plus 50,000 words from extra words. Plan runs until Jun 1, 2027. Changes to Basic on Jun 1, 2027."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Manage" })).toBeInTheDocument();
  });
});
