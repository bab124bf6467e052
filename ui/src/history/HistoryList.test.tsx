// The History list at many takes: a key typed in the search box redraws no row, and a long list is
// drawn in steps as it is scrolled.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { FakeObserver } from "@/test/intersection";
import { sampleTake } from "@/test/samples";
import { HistoryPage, ROWS_PER_STEP, resetHistoryCache } from "./HistoryPage";

const DAY_MS = 86_400_000;

function manyTakes(count: number, days: number) {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) =>
    sampleTake({ id: `t${i}`, output: `take number ${i}`, transcript: `take number ${i}`, createdAt: new Date(now - Math.floor((i * days) / count) * DAY_MS - i * 1000).toISOString() }),
  );
}

let backend: FakeBackend;

beforeEach(() => {
  resetHistoryCache();
  FakeObserver.install();
  backend = new FakeBackend({ folders: [], takes: [] }).install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en", settings: backend.model.settings });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("HistoryPage with many takes", () => {
  it("formats no date and redraws no row when a key is typed in the search box", async () => {
    backend.model.takes = manyTakes(60, 20);
    render(<HistoryPage />);
    await screen.findByText("take number 0");
    // `format` is a getter that hands out a bound function: each use reads it once.
    const format = vi.spyOn(Intl.DateTimeFormat.prototype as unknown as { format: unknown }, "format", "get");
    const firstRow = screen.getByText("take number 0").closest("[data-slot=take-row]");
    act(() => {
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: "n" } });
    });
    expect(screen.getByRole("searchbox")).toHaveValue("n");
    expect(format).not.toHaveBeenCalled();
    expect(screen.getByText("take number 0").closest("[data-slot=take-row]")).toBe(firstRow);
  });

  it("draws its rows' icons as one empty element each, not as inline SVG trees, and keeps every action a button", async () => {
    backend.model.takes = [...manyTakes(3, 2), sampleTake({ id: "rec", output: "recorded", transcript: "recorded", audioFile: "rec.wav" })];
    render(<HistoryPage />);
    await screen.findByText("take number 0");
    const list = document.querySelectorAll("[data-slot=take-row], [data-slot=day-header]");
    expect(list.length).toBeGreaterThan(4);
    for (const part of list) expect(part.querySelector("svg")).toBeNull();
    const row = screen.getByText("recorded").closest("[data-slot=take-row]") as HTMLElement;
    for (const label of ["Play", "Copy text", "More actions"]) {
      const button = within(row).getByRole("button", { name: label });
      expect(button.querySelector("[data-row-icon]")).not.toBeNull();
    }
    expect(row.querySelector("[data-slot=take-drag-handle] [data-row-icon=grip]")).not.toBeNull();
  });

  it("draws the first rows at once and more as the end comes near, while headings count the whole day", async () => {
    backend.model.takes = manyTakes(2 * ROWS_PER_STEP + 10, 1);
    render(<HistoryPage />);
    await screen.findByText("take number 0");
    expect(document.querySelectorAll("[data-slot=take-row]")).toHaveLength(ROWS_PER_STEP);
    const heading = screen.getAllByRole("heading", { level: 3 })[0].parentElement as HTMLElement;
    expect(within(heading).getByText(`${2 * ROWS_PER_STEP + 10} takes`)).toBeInTheDocument();
    // The list watches its end once it has drawn; on a busy machine that may be a turn after the rows.
    await waitFor(() => {
      act(() => FakeObserver.reach());
      expect(document.querySelectorAll("[data-slot=take-row]")).toHaveLength(2 * ROWS_PER_STEP);
    });
    act(() => FakeObserver.reach());
    expect(document.querySelectorAll("[data-slot=take-row]")).toHaveLength(2 * ROWS_PER_STEP + 10);
    expect(document.querySelector("[data-slot=more-takes]")).toBeNull();
  });
});
