import { act, render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { Toaster } from "sonner";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend, sampleAccount } from "@/test/fakeBackend";
import type { AccountInfo } from "@/lib/types";
import { PlansDialogHost, payFrameUrl } from "./PlansDialog";

let backend: FakeBackend;

function signIn(account: AccountInfo) {
  backend.model.providers = backend.model.providers.map((p) => ({ ...p, apiKey: "session" }));
  backend.model.account = account;
  useAppStore.setState({ account: { state: "ready", account } });
}

beforeEach(() => {
  backend = new FakeBackend().install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en", catalogue: backend.model.catalogue });
});

afterEach(() => vi.useRealTimers());

function openPlans(intent: "renew" | null = null) {
  render(
    <>
      <PlansDialogHost />
      <Toaster />
    </>,
  );
  act(() => useAppStore.setState({ plansOpen: true, plansIntent: intent }));
}

const paidBasic = () => sampleAccount({ plan_id: "basic", plan_name: "Basic", monthly_words: 200_000, remaining_words: 100 });

describe("plan picker", () => {
  it("shows nothing until the user is signed in", () => {
    openPlans();
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => signIn(sampleAccount()));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("quotes nothing for a free account and shows the list price at once", async () => {
    signIn(sampleAccount());
    openPlans();
    expect(screen.getByRole("radio", { name: /Basic/ })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("button", { name: "Pay ¥199" })).toBeEnabled();
    expect(screen.queryByText("Extra words")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Monthly" }));
    expect(screen.getByRole("button", { name: "Pay ¥19.9" })).toBeEnabled();
    expect(backend.callsOf("account_quote")).toHaveLength(0);
  });

  it("quotes a paid account's choice and prices extra words by the pack", async () => {
    signIn(paidBasic());
    openPlans();
    expect(screen.getByRole("radio", { name: /Pro/ })).toHaveAttribute("aria-checked", "true");
    await waitFor(() => expect(backend.callsOf("account_quote")[0]?.args).toEqual({ order: { kind: "plan", plan_id: "pro", cycle: "yearly" } }));
    expect(await screen.findByRole("button", { name: "Pay ¥499" })).toBeEnabled();
    const more = screen.getByRole("button", { name: "More packs" });
    for (let i = 0; i < 12; i++) if (!(more as HTMLButtonElement).disabled) await userEvent.click(more);
    expect(more).toBeDisabled();
    expect(screen.getByRole("radio", { name: /500,000 words/ })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("button", { name: "Pay ¥99" })).toBeEnabled();
    for (let i = 0; i < 12; i++) {
      const fewer = screen.getByRole("button", { name: "Fewer packs" }) as HTMLButtonElement;
      if (!fewer.disabled) await userEvent.click(fewer);
    }
    expect(screen.getByRole("button", { name: "Fewer packs" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Pay ¥9.9" })).toBeEnabled();
  });

  it("keeps Pay waiting while the quote fails and starts on the current plan to renew", async () => {
    signIn(paidBasic());
    backend.fail("account_quote", "The service is busy.", 5);
    openPlans("renew");
    expect(screen.getByRole("radio", { name: /Basic/ })).toHaveAttribute("aria-checked", "true");
    await waitFor(() => expect(backend.callsOf("account_quote")).toHaveLength(1));
    expect(screen.getByRole("button", { name: /Pay/ })).toBeDisabled();
  });
});

describe("payment", () => {
  it("polls a pending order every two seconds until it is paid", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    signIn(sampleAccount());
    openPlans();
    await userEvent.click(screen.getByRole("button", { name: "Pay ¥199" }));
    expect(await screen.findByText("Scan with Alipay")).toBeInTheDocument();
    const frame = screen.getByTitle("Payment QR code");
    expect(frame).toHaveAttribute("src", "https://pay.quorvane.invalid/qr");
    expect(frame).toHaveAttribute("sandbox", "allow-scripts allow-same-origin allow-forms");
    expect(screen.getByText("Basic, one year")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(backend.callsOf("account_order")).toHaveLength(1));
    backend.fail("account_order", "offline");
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(backend.callsOf("account_order")).toHaveLength(2));
    expect(screen.getByText("Waiting for payment…")).toBeInTheDocument();
    backend.model.orders[0].status = "paid";
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText("Basic is active.")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(backend.callsOf("account_order")).toHaveLength(3);
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(useAppStore.getState().plansOpen).toBe(false);
  });

  it("shows a closed order and goes back to a fresh picker", async () => {
    signIn(sampleAccount());
    openPlans();
    await userEvent.click(screen.getByRole("button", { name: "Monthly" }));
    backend.model.orders = [];
    await userEvent.click(screen.getByRole("button", { name: "Pay ¥19.9" }));
    await screen.findByText("Scan with Alipay");
    backend.model.orders[0].status = "closed";
    expect(await screen.findByText("This payment was closed. Go back to start again.", {}, { timeout: 15_000 })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: "Pay ¥199" })).toBeInTheDocument();
  });

  it("frames only secure web addresses", () => {
    expect(payFrameUrl("https://qr.alipay.com/x")).toBe("https://qr.alipay.com/x");
    expect(payFrameUrl("javascript:alert(1)")).toBeNull();
    expect(payFrameUrl("http://qr.alipay.com/x")).toBeNull();
    expect(payFrameUrl(null)).toBeNull();
  });
});
