import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { initialStoreData, useAppStore } from "@/lib/store";
import { applyTheme } from "@/lib/theme";
import { FakeBackend, defaultSettings } from "@/test/fakeBackend";
import { QuickActions } from "./QuickActions";
import { ShortcutList } from "./ShortcutList";

let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend().install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en", settings: { ...defaultSettings }, ready: true });
  applyTheme("light");
});

function openPalette(go = vi.fn()) {
  render(<QuickActions go={go} />);
  act(() => useAppStore.getState().setQuickOpen(true));
  return { go, input: screen.getByPlaceholderText("Search History, or go to") };
}

const options = () => screen.getAllByRole("option").map((option) => option.textContent);
const selected = () => screen.getAllByRole("option").find((option) => option.getAttribute("aria-selected") === "true")?.textContent;

describe("QuickActions", () => {
  it("lists every group on opening, with the first action selected and the field focused", () => {
    const { input } = openPalette();
    expect(input).toHaveFocus();
    expect(screen.getAllByRole("group").map((group) => group.getAttribute("aria-label"))).toEqual(["Search", "Go to", "Actions"]);
    expect(options()[0]).toBe("Search History");
    expect(selected()).toBe("Search History");
    expect(options()).toContain("Switch to dark mode");
  });

  it("finds by pinyin and by words of the other language, keeping the search action", () => {
    const { input } = openPalette();
    fireEvent.change(input, { target: { value: "sz" } });
    expect(options()).toEqual(["Search History for “sz”", "SettingsCtrl+3"]);
    fireEvent.change(input, { target: { value: "历史" } });
    expect(options()).toEqual(["Search History for “历史”", "HistoryCtrl+2"]);
  });

  it("finds the theme action by 'dark' in the dark theme, offering the light theme", async () => {
    applyTheme("dark");
    const { input } = openPalette();
    fireEvent.change(input, { target: { value: "dark" } });
    expect(options()).toEqual(["Search History for “dark”", "Switch to light mode"]);
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(backend.callsOf("save_settings")).toHaveLength(1));
    expect(backend.model.settings.theme).toBe("light");
    expect(useAppStore.getState().quickOpen).toBe(false);
  });

  it("searches History for a query that matches nothing else", () => {
    const { input, go } = openPalette();
    fireEvent.change(input, { target: { value: "  meeting notes " } });
    expect(screen.getAllByRole("group")).toHaveLength(1);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(go).toHaveBeenCalledWith("history");
    expect(useAppStore.getState().request).toEqual({ kind: "search", query: "meeting notes" });
    expect(useAppStore.getState().quickOpen).toBe(false);
  });

  it("wraps Arrow Up to the last action and does not run an action while an input method composes", () => {
    const { input, go } = openPalette();
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(selected()).toBe("Switch to dark mode");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(selected()).toBe("StartCtrl+1");
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(go).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(go).toHaveBeenCalledWith("start");
  });

  it("sends a shortcut change to the Start view and opens the shortcut list", () => {
    const { go } = openPalette();
    fireEvent.click(screen.getByRole("option", { name: /Change the shortcut/ }));
    expect(go).toHaveBeenCalledWith("start");
    expect(useAppStore.getState().request).toEqual({ kind: "changeShortcut" });
    act(() => useAppStore.getState().setQuickOpen(true));
    fireEvent.click(screen.getByRole("option", { name: /Keyboard shortcuts/ }));
    expect(useAppStore.getState().shortcutsOpen).toBe(true);
  });

  it("empties the query each time it opens", () => {
    const { input } = openPalette();
    fireEvent.change(input, { target: { value: "sz" } });
    act(() => useAppStore.getState().setQuickOpen(false));
    act(() => useAppStore.getState().setQuickOpen(true));
    expect(screen.getByPlaceholderText("Search History, or go to")).toHaveValue("");
    expect(options()).toHaveLength(7);
  });
});

describe("ShortcutList", () => {
  function openList(settings: Partial<typeof defaultSettings>) {
    useAppStore.setState({ settings: { ...defaultSettings, ...settings } });
    render(<ShortcutList />);
    act(() => useAppStore.getState().setShortcutsOpen(true));
    return screen.getByRole("region", { name: "Dictation" });
  }

  it("shows the dictation shortcuts of the settings", () => {
    const dictation = openList({ mainShortcut: "Control+Shift+KeyD", activation: "pushToTalk", cancelShortcut: "Escape" });
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeInTheDocument();
    const rows = within(dictation).getAllByText(/./, { selector: "[data-slot=shortcut-row] > span:nth-child(2)" });
    expect(rows.map((row) => row.textContent)).toEqual(["Hold to talk", "Cancel the recording"]);
    expect(dictation.textContent).toContain("Ctrl+Shift+D");
    expect(dictation.textContent).toContain("Esc");
    expect(screen.getByRole("region", { name: "In this window" }).textContent).toContain("Ctrl+3orCtrl+,");
  });

  it("leaves out an empty shortcut's row, keeping the section title", () => {
    const dictation = openList({ mainShortcut: "", cancelShortcut: null });
    expect(dictation.querySelectorAll("[data-slot=shortcut-row]")).toHaveLength(0);
    expect(dictation).toHaveTextContent("Dictation");
  });
});
