import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { initialStoreData, useAppStore } from "./lib/store";
import { windowKeyAction } from "./root/keys";
import { FakeBackend, defaultSettings } from "./test/fakeBackend";

beforeEach(() => {
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
  document.documentElement.lang = "en";
});

const seenBefore = { settings: { ...defaultSettings, tourDone: true } };
// Read from the document: an open dialog hides the dock from the accessibility tree.
const current = () => document.querySelector("nav [aria-current=page]")?.getAttribute("aria-label");

async function mainWindow(model: ConstructorParameters<typeof FakeBackend>[0] = seenBefore) {
  const backend = new FakeBackend(model).install("main");
  render(<App />);
  await screen.findByRole("navigation", { name: "Views" });
  await waitFor(() => expect(backend.listenerCount("quorvane://navigate")).toBe(1));
  await waitFor(() => expect(backend.listenerCount("quorvane://status")).toBe(1));
  return backend;
}

describe("the window's own keys", () => {
  const press = (code: string, mods: { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean; shiftKey?: boolean } = {}, key = "") =>
    windowKeyAction({ code, key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

  it.each([
    ["Command+1", press("Digit1", { metaKey: true }), "start"],
    ["Control+2", press("Digit2", { ctrlKey: true }), "history"],
    ["Control+3", press("Digit3", { ctrlKey: true }), "settings"],
    ["Command+,", press("Comma", { metaKey: true }, ","), "settings"],
    ["Control+/", press("Slash", { ctrlKey: true }, "/"), "shortcuts"],
    ["Command+K", press("KeyK", { metaKey: true }, "k"), "quick"],
    ["Command+Shift+1", press("Digit1", { metaKey: true, shiftKey: true }), null],
    ["Control+Alt+K", press("KeyK", { ctrlKey: true, altKey: true }), null],
    ["1 alone", press("Digit1"), null],
    ["Control+Numpad1", press("Numpad1", { ctrlKey: true }, "1"), null],
  ])("%s does %s", (_name, action, expected) => {
    expect(action).toBe(expected);
  });
});

describe("App", () => {
  it("shows the Start view first and switches views by dock and keyboard", async () => {
    await mainWindow();
    expect(current()).toBe("Start");
    expect(screen.getByRole("button", { name: "Change the shortcut" })).toBeInTheDocument();
    fireEvent.keyDown(window, { code: "Digit3", key: "3", ctrlKey: true });
    expect(current()).toBe("Settings");
    expect(await screen.findByRole("heading", { name: "Settings" })).toBeInTheDocument();
    fireEvent.keyDown(window, { code: "Digit1", key: "1", metaKey: true, shiftKey: true });
    expect(current()).toBe("Settings");
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(current()).toBe("Start");
  });

  it("toggles the shortcut list and the palette by keyboard", async () => {
    await mainWindow();
    fireEvent.keyDown(window, { code: "Slash", key: "/", metaKey: true });
    expect(await screen.findByRole("dialog", { name: "Keyboard shortcuts" })).toBeInTheDocument();
    fireEvent.keyDown(window, { code: "Slash", key: "/", metaKey: true });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.keyDown(window, { code: "KeyK", key: "k", ctrlKey: true });
    const input = await screen.findByPlaceholderText("Search History, or go to");
    fireEvent.change(input, { target: { value: "sz" } });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(current()).toBe("Settings"));
  });

  it("follows the back end's navigation to views and dialogs, ignoring anything else", async () => {
    const backend = await mainWindow();
    act(() => backend.emit("quorvane://navigate", "settings"));
    expect(current()).toBe("Settings");
    act(() => backend.emit("quorvane://navigate", "plans"));
    expect(current()).toBe("Start");
    await waitFor(() => expect(useAppStore.getState().plansOpen).toBe(true));
    act(() => backend.emit("quorvane://navigate", "sign-in"));
    expect(useAppStore.getState().signInOpen).toBe(true);
    act(() => backend.emit("quorvane://navigate", "elsewhere"));
    expect(current()).toBe("Start");
  });

  it("stays on Start with an error toast when the plans cannot be fetched", async () => {
    const backend = await mainWindow();
    act(() => backend.emit("quorvane://navigate", "settings"));
    useAppStore.setState({ catalogue: null });
    backend.fail("account_plans", "Could not reach the service.");
    act(() => backend.emit("quorvane://navigate", "plans"));
    expect(await screen.findByText("Could not reach the service.")).toBeInTheDocument();
    expect(current()).toBe("Start");
    expect(useAppStore.getState().plansOpen).toBe(false);
  });

  it("opens History in its list layout from a failure's link", async () => {
    const backend = await mainWindow();
    localStorage.setItem("quorvane.history-view", "calendar");
    act(() => backend.emit("quorvane://status", { stage: "recording", message: null, code: null }));
    act(() => backend.emit("quorvane://status", { stage: "transcribing", message: null, code: null }));
    act(() => backend.emit("quorvane://status", { stage: "error", message: "Timed out.", code: "timeout" }));
    fireEvent.click(await screen.findByRole("button", { name: "The recording is saved in History" }));
    expect(current()).toBe("History");
    expect(localStorage.getItem("quorvane.history-view")).toBe("list");
    await waitFor(() => expect(document.querySelector("main")?.childElementCount).toBeGreaterThan(0));
  });

  it("shows the tour to a new user over the Start view", async () => {
    await mainWindow({});
    expect(await screen.findByRole("dialog", { name: "Your shortcut" })).toBeInTheDocument();
  });

  it("shows an update waiting for a restart as a toast that restarts", async () => {
    const backend = await mainWindow({ ...seenBefore, pendingUpdate: "0.3.0" });
    expect(await screen.findByText("Quorvane 0.3.0 is ready. Restart to use it.")).toBeInTheDocument();
    act(() => backend.emit("quorvane://update-ready", "0.3.1"));
    expect(await screen.findByText("Quorvane 0.3.1 is ready. Restart to use it.")).toBeInTheDocument();
    expect(screen.queryByText("Quorvane 0.3.0 is ready. Restart to use it.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await waitFor(() => expect(backend.callsOf("restart_to_update")).toHaveLength(1));
  });

  it("shows why the page could not start, as text", async () => {
    const backend = new FakeBackend({ systemLanguage: "zh" }).install("main");
    backend.fail("get_settings", "<img src=x onerror=alert(1)>database is locked");
    render(<App />);
    expect(await screen.findByText("<img src=x onerror=alert(1)>database is locked")).toBeInTheDocument();
    expect(screen.getByText("Quorvane could not start")).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
  });
});
