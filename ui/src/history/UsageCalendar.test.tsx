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
  it("asks for a year of day totals from a Monday at local midnight, the month in detail, and today's takes", async () => {
    render(<UsageCalendar folders={[]} />);
    await waitFor(() => expect(backend.callsOf("usage_days")).toHaveLength(1));
    const args = backend.callsOf("usage_days")[0].args as { bounds: string[]; detailFrom: number; detailTo: number };
    const bounds = args.bounds.map((text) => new Date(text));
    expect(bounds[0].getDay()).toBe(1);
    // One bound per local midnight, through the end of this week and of this month.
    bounds.forEach((bound, i) => expect(bound).toEqual(new Date(bounds[0].getFullYear(), bounds[0].getMonth(), bounds[0].getDate() + i)));
    expect(bounds[args.detailFrom]).toEqual(new Date(today.getFullYear(), today.getMonth(), 1));
    expect(bounds[args.detailTo]).toEqual(new Date(today.getFullYear(), today.getMonth() + 1, 1));
    expect(bounds[bounds.length - 1] >= new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1)).toBe(true);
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
    expect(backend.callsOf("usage_days")).toHaveLength(1);
    cleanup();

    // A take dictated while the calendar was closed.
    backend.model.usage.push({ createdAt: at(0), words: 5, durationMs: 3_000 });
    act(() => backend.emit("quorvane://data-changed", "history"));
    render(<UsageCalendar folders={[]} />);
    expect(await screen.findByText("3 days")).toBeInTheDocument();
    expect(backend.callsOf("usage_days")).toHaveLength(2);
  });
});
