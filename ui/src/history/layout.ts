// Which of its two layouts History opens in, kept across starts: the list or the usage calendar.
// Apart from the view, so that the Start page's links can choose it without loading History.
export type HistoryLayout = "list" | "calendar";

export const HISTORY_VIEW_KEY = "quorvane.history-view";

export function readHistoryLayout(): HistoryLayout {
  try {
    return localStorage.getItem(HISTORY_VIEW_KEY) === "calendar" ? "calendar" : "list";
  } catch {
    return "list";
  }
}

export function storeHistoryLayout(layout: HistoryLayout): void {
  try {
    localStorage.setItem(HISTORY_VIEW_KEY, layout);
  } catch {
    // The layout then lasts only as long as the view.
  }
}
