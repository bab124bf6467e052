import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { sampleTake } from "@/test/samples";
import { resetUsageCache, UsageCalendar } from "./UsageCalendar";

let backend: FakeBackend;
const now = new Date();
const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());

function at(daysBack: number, hour = 10): string {
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysBack, hour).toISOString();
}

beforeEach(() => {
  resetUsageCache();
  backend = new FakeBackend({
    usage: [
      { createdAt: at(1), words: 120, durationMs: 60_000 },
      { createdAt: at(2), words: 30, durationMs: 20_000 },
    ],
    takes: [sampleTake({ id: "y", output: "from yesterday", createdAt: at(1) })],
  }).install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
});

describe("UsageCalendar", () => {
  it("loads a year of usage from a Monday at local midnight and today's takes", async () => {
    render(<UsageCalendar folders={[]} />);
    await waitFor(() => expect(backend.callsOf("usage_since")).toHaveLength(1));
    const from = new Date(backend.callsOf("usage_since")[0].args.from as string);
    expect(from.getDay()).toBe(1);
    expect(from.getHours()).toBe(0);
    expect(backend.callsOf("takes_between")[0].args).toEqual({
      from: today.toISOString(),
      to: new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1).toISOString(),
    });
    expect(await screen.findByText("Nothing said this day.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Next month" })).toBeDisabled();
    expect(screen.getByText("2 days")).toBeInTheDocument();
  });

  it("shows a selected day's takes, or its numbers once they were deleted", async () => {
    if (today.getDate() === 1) return; // yesterday lies in another month, which the grid does not show
    render(<UsageCalendar folders={[]} />);
    const grid = await screen.findByText((_, el) => el?.getAttribute("data-slot") === "month-grid");
    const yesterday = within(grid as HTMLElement).getByRole("button", { pressed: false, name: new RegExp(`^${today.getDate() - 1}`) });
    await userEvent.click(yesterday);
    expect(await screen.findByText("from yesterday")).toBeInTheDocument();
    backend.model.takes = [];
    act(() => backend.emit("quorvane://data-changed", "takes"));
    expect(await screen.findByText(/1 dictation, 120 words\. The history of this day was deleted/)).toBeInTheDocument();
  });

  it("asks for the year again on reopening only once the usage changed", async () => {
    const first = render(<UsageCalendar folders={[]} />);
    expect(await screen.findByText("2 days")).toBeInTheDocument();
    first.unmount();
    render(<UsageCalendar folders={[]} />);
    expect(screen.getByText("2 days")).toBeInTheDocument();
    await waitFor(() => expect(backend.callsOf("takes_between")).toHaveLength(2));
    expect(backend.callsOf("usage_since")).toHaveLength(1);
    cleanup();

    // A take dictated while the calendar was closed.
    backend.model.usage.push({ createdAt: at(0), words: 5, durationMs: 3_000 });
    act(() => backend.emit("quorvane://data-changed", "history"));
    render(<UsageCalendar folders={[]} />);
    expect(await screen.findByText("3 days")).toBeInTheDocument();
    expect(backend.callsOf("usage_since")).toHaveLength(2);
  });
});
