import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { FakeObserver } from "@/test/intersection";
import { sampleTake } from "@/test/samples";
import { ROWS_PER_STEP } from "./hooks";
import { loadCalendarAhead, resetUsageCache, UsageCalendar } from "./UsageCalendar";

let backend: FakeBackend;
const now = new Date();
const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());

function at(daysBack: number, hour = 10): string {
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysBack, hour).toISOString();
}

/** The words the sample usage gives this month: its records fall on the two days before today. */
function monthWords(): number {
  return [at(1), at(2)].reduce((sum, when, i) => sum + (new Date(when).getMonth() === today.getMonth() ? [120, 30][i] : 0), 0);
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

afterEach(() => vi.unstubAllGlobals());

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
    // The day's takes are asked for once the figures' frame is drawn.
    await waitFor(() => expect(backend.callsOf("takes_between")).toHaveLength(1));
    expect(backend.callsOf("takes_between")[0].args).toEqual({
      from: today.toISOString(),
      to: new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1).toISOString(),
    });
    expect(await screen.findByText("Nothing said this day.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Next month" })).toBeDisabled();
    expect(screen.getByText("2 days")).toBeInTheDocument();
  });

  it("is drawn once its totals come, with their figures, or with none when they cannot be read", async () => {
    const grid = () => document.querySelector("[data-slot=month-grid]");
    const release = backend.hold("usage_days");
    const first = render(<UsageCalendar folders={[]} />);
    await waitFor(() => expect(backend.callsOf("usage_days")).toHaveLength(1));
    // Asked, not answered: no calendar of zeros meanwhile, nor the day's takes asked for.
    expect(grid()).toBeNull();
    expect(screen.queryByText(/words/)).toBeNull();
    expect(backend.callsOf("takes_between")).toHaveLength(0);
    act(() => release());
    expect(await screen.findByText("2 days")).toBeInTheDocument();
    expect(grid()).not.toBeNull();
    expect(document.querySelector("[data-slot=month-words]")?.textContent).toBe(String(monthWords()));
    first.unmount();

    // A failed load says so and shows the calendar without figures.
    resetUsageCache();
    backend.fail("usage_days", "the database is locked");
    render(<UsageCalendar folders={[]} />);
    await waitFor(() => expect(grid()).not.toBeNull());
    expect(document.querySelector("[data-slot=month-words]")?.textContent).toBe("0");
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
    await waitFor(() => expect(backend.callsOf("takes_between")).toHaveLength(1));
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

  it("takes up the answers asked for ahead without asking again, but not those older than a change", async () => {
    backend.model.takes.push(sampleTake({ id: "m", output: "said this morning", createdAt: at(0) }));
    loadCalendarAhead();
    await waitFor(() => expect(backend.callsOf("takes_between")).toHaveLength(1));
    expect(backend.callsOf("usage_days")).toHaveLength(1);
    const first = render(<UsageCalendar folders={[]} />);
    expect(await screen.findByText("2 days")).toBeInTheDocument();
    // Today's takes shown: the calendar took the answer asked for ahead up.
    expect(await screen.findByText("said this morning")).toBeInTheDocument();
    expect(backend.callsOf("usage_days")).toHaveLength(1);
    expect(backend.callsOf("takes_between")).toHaveLength(1);
    first.unmount();

    // Asked ahead again (the kept totals are current, the day's takes are asked anew), then a
    // dictation comes before the calendar opens.
    loadCalendarAhead();
    await waitFor(() => expect(backend.callsOf("takes_between")).toHaveLength(2));
    expect(backend.callsOf("usage_days")).toHaveLength(1);
    backend.model.usage.push({ createdAt: at(0), words: 5, durationMs: 3_000 });
    backend.model.takes.push(sampleTake({ id: "t", output: "said today", createdAt: at(0) }));
    act(() => backend.emit("quorvane://data-changed", "history"));
    render(<UsageCalendar folders={[]} />);
    expect(await screen.findByText("3 days")).toBeInTheDocument();
    expect(await screen.findByText("said today")).toBeInTheDocument();
    expect(backend.callsOf("usage_days")).toHaveLength(2);
    expect(backend.callsOf("takes_between")).toHaveLength(3);
  });

  it("draws a busy day's takes in steps while its heading counts them all, and starts again on another day", async () => {
    FakeObserver.install();
    const count = 2 * ROWS_PER_STEP + 10;
    backend.model.takes = Array.from({ length: count }, (_, i) =>
      sampleTake({ id: `d${i}`, output: `take ${i}`, createdAt: new Date(today.getTime() + i * 1000).toISOString() }),
    );
    const rows = () => document.querySelectorAll("[data-slot=day-detail] [data-slot=take-row]");
    render(<UsageCalendar folders={[]} />);
    // Newest first: the last made leads.
    expect(await screen.findByText(`take ${count - 1}`)).toBeInTheDocument();
    expect(rows()).toHaveLength(ROWS_PER_STEP);
    expect(screen.getByText(`${count} takes`)).toBeInTheDocument();
    act(() => FakeObserver.reach());
    expect(rows()).toHaveLength(2 * ROWS_PER_STEP);
    act(() => FakeObserver.reach());
    expect(rows()).toHaveLength(count);
    expect(document.querySelector("[data-slot=more-takes]")).toBeNull();

    // Another day (in the month before, which always has days to pick), then today again.
    await userEvent.click(screen.getByRole("button", { name: "Previous month" }));
    const grid = document.querySelector("[data-slot=month-grid]") as HTMLElement;
    await userEvent.click(within(grid).getByRole("button", { name: /^1(\D|$)/ }));
    expect(await screen.findByText("Nothing said this day.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Today" }));
    expect(await screen.findByText(`take ${count - 1}`)).toBeInTheDocument();
    expect(rows()).toHaveLength(ROWS_PER_STEP);
  });
});
