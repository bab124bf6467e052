import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Toaster } from "sonner";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { SettingsPage } from "./SettingsPage";

let backend: FakeBackend;

async function renderPage(model: ConstructorParameters<typeof FakeBackend>[0] = {}) {
  backend = new FakeBackend(model).install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
  await useAppStore.getState().load();
  const view = render(
    <>
      <SettingsPage />
      <Toaster />
    </>,
  );
  await screen.findByRole("heading", { name: "Settings" });
  return view;
}

function row(label: string): HTMLElement {
  const rows = [...document.querySelectorAll<HTMLElement>("[data-slot=settings-row]")];
  const found = rows.find((r) => r.querySelector(".font-medium")?.textContent === label);
  if (!found) throw new Error(`no row ${label}`);
  return found;
}

async function choose(label: string, option: string) {
  const trigger = screen.getByRole("combobox", { name: label });
  fireEvent.keyDown(trigger, { key: "Enter" });
  fireEvent.click(await screen.findByRole("option", { name: option }));
}

async function openSelect(label: string) {
  fireEvent.keyDown(screen.getByRole("combobox", { name: label }), { key: "Enter" });
  return screen.findByRole("listbox");
}

describe("SettingsPage", () => {
  it("saves the changed keys of a select and a switch as a whole document", async () => {
    await renderPage();
    await choose("How to dictate", "Hold to talk, let go to stop");
    await waitFor(() => expect(backend.model.settings.activation).toBe("pushToTalk"));
    fireEvent.click(screen.getByRole("switch", { name: "Auto polish" }));
    await waitFor(() => expect(backend.model.settings.polish).toBe(false));
    expect(backend.model.settings.mainShortcut).toBe("Alt+Space");
    await choose("Language", "中文");
    await screen.findByRole("heading", { name: "设置" });
  });

  it("offers no single keys here and stores null when the cancel key is cleared", async () => {
    await renderPage();
    expect(row("Shortcut")).toHaveTextContent("Works everywhere, not just inside Quorvane.");
    fireEvent.click(within(row("Cancel key")).getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(backend.model.settings.cancelShortcut).toBeNull());
    expect(within(row("Shortcut")).queryByRole("button", { name: "Clear" })).toBeNull();
  });

  it("shows the system default for a stored microphone that is gone, keeping its id", async () => {
    await renderPage({ settings: { ...new FakeBackend().model.settings, inputDevice: "pulse:usb-gone" } });
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Microphone" })).toHaveTextContent("System default"));
    expect(useAppStore.getState().settings?.inputDevice).toBe("pulse:usb-gone");
    backend.model.devices.push({ id: "pulse:usb-gone", name: "USB headset", isDefault: false });
    const list = await openSelect("Microphone");
    expect(within(list).getByRole("option", { name: "USB headset" })).toBeInTheDocument();
    expect(backend.callsOf("audio_devices").length).toBeGreaterThanOrEqual(2);
  });

  describe("retention", () => {
    it("proposes recordings off with history off, and saves only after the confirmation", async () => {
      await renderPage();
      backend.model.retentionPreview = { takes: 3, recordings: 2 };
      await choose("History", "Don't keep");
      const dialog = await screen.findByRole("alertdialog", { name: "Delete older history?" });
      expect(backend.callsOf("retention_preview")[0].args.value).toMatchObject({ historyRetention: "off", recordingRetention: "off" });
      expect(dialog).toHaveTextContent("3 entries and 2 recordings will be deleted now.");
      fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
      await waitFor(() => expect(backend.model.settings.historyRetention).toBe("off"));
      expect(backend.model.settings.recordingRetention).toBe("off");
    });

    it("keeps both values when the confirmation is cancelled", async () => {
      await renderPage();
      backend.model.retentionPreview = { takes: 0, recordings: 1 };
      await choose("Recordings", "1 week");
      const dialog = await screen.findByRole("alertdialog");
      fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
      await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
      expect(backend.callsOf("save_settings")).toHaveLength(0);
      expect(screen.getByRole("combobox", { name: "Recordings" })).toHaveTextContent("1 month");
    });

    it("saves at once when nothing would be deleted, and never offers recordings longer than the history", async () => {
      await renderPage();
      await choose("History", "1 week");
      await waitFor(() => expect(backend.model.settings.historyRetention).toBe("week"));
      expect(backend.model.settings.recordingRetention).toBe("week");
      expect(screen.queryByRole("alertdialog")).toBeNull();
      const list = await openSelect("Recordings");
      expect(within(list).getByRole("option", { name: "1 month" })).toHaveAttribute("aria-disabled", "true");
      expect(within(list).getByRole("option", { name: "Don't keep" })).not.toHaveAttribute("aria-disabled");
    });

    it("shows a failed preview and saves nothing", async () => {
      await renderPage();
      backend.fail("retention_preview", "database is locked");
      await choose("History", "1 week");
      expect(await screen.findByText("database is locked")).toBeInTheDocument();
      expect(backend.callsOf("save_settings")).toHaveLength(0);
    });
  });

  describe("microphone check", () => {
    afterEach(() => vi.useRealTimers());

    it("reads as silent after 8 s without a sound", async () => {
      await renderPage();
      vi.useFakeTimers({ shouldAdvanceTime: true });
      fireEvent.click(screen.getByRole("button", { name: "Test the microphone" }));
      await screen.findByRole("button", { name: "Stop" });
      act(() => backend.emit("quorvane://mic-check-level", 0.01));
      await act(async () => vi.advanceTimersByTime(8000));
      expect(await screen.findByText(/Nothing was heard/)).toBeInTheDocument();
      expect(backend.callsOf("stop_mic_check")[0].args).toEqual({ keep: true });
    });

    it("plays a heard recording back and returns when it ends", async () => {
      const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue();
      URL.createObjectURL = vi.fn(() => "blob:check");
      URL.revokeObjectURL = vi.fn();
      await renderPage();
      fireEvent.click(screen.getByRole("button", { name: "Test the microphone" }));
      const stop = await screen.findByRole("button", { name: "Stop" });
      expect(document.querySelector("[data-slot=mic-meter]")?.className).toContain("bg-signal");
      act(() => backend.emit("quorvane://mic-check-level", 0.3));
      fireEvent.click(stop);
      expect(await screen.findByText("Playing back…")).toBeInTheDocument();
      expect(play).toHaveBeenCalled();
      const audio = play.mock.contexts[0] as HTMLAudioElement;
      act(() => audio.onended?.(new Event("ended")));
      expect(await screen.findByRole("button", { name: "Test the microphone" })).toBeInTheDocument();
      expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:check");
      play.mockRestore();
    });

    it("stops a check without playback when the microphone changes, and shows a refused start", async () => {
      await renderPage({ devices: [{ id: "pulse:a", name: "Mic A", isDefault: true }] });
      fireEvent.click(screen.getByRole("button", { name: "Test the microphone" }));
      await screen.findByRole("button", { name: "Stop" });
      await choose("Microphone", "Mic A");
      await waitFor(() => expect(backend.callsOf("stop_mic_check").map((c) => c.args)).toEqual([{ keep: false }]));
      backend.fail("start_mic_check", "Finish the dictation in progress first.");
      fireEvent.click(await screen.findByRole("button", { name: "Test the microphone" }));
      expect(await screen.findByText("Finish the dictation in progress first.")).toBeInTheDocument();
    });
  });

  describe("permission banners", () => {
    it("stay hidden while granted and show a refused Accessibility permission", async () => {
      await renderPage({ accessibility: false, inputMonitoringMissing: true });
      const banners = await screen.findAllByRole("alert");
      expect(banners.map((b) => b.querySelector(".font-medium")?.textContent)).toEqual([
        "Your shortcut only works inside Quorvane",
        "Quorvane cannot paste yet",
      ]);
      backend.model.inputMonitoringMissing = false;
      fireEvent.click(within(banners[0]).getByRole("button", { name: "Allow" }));
      await waitFor(() => expect(screen.getAllByRole("alert")).toHaveLength(1));
      fireEvent.click(within(banners[1]).getByRole("button", { name: "Allow" }));
      expect(await screen.findByText("This display still does not allow it: run Quorvane in an X11 session (or under XWayland), then restart it.")).toBeInTheDocument();
    });

    it("do not show on a system that grants both", async () => {
      await renderPage();
      await waitFor(() => expect(backend.callsOf("accessibility_granted").length).toBeGreaterThan(0));
      expect(screen.queryByRole("alert")).toBeNull();
    });
  });

  describe("updates", () => {
    it("shows an update downloaded before the page opened, and ignores progress while not installing", async () => {
      await renderPage({ pendingUpdate: "0.3.0" });
      const version = row("Version");
      await waitFor(() => expect(version).toHaveTextContent("0.2.3 · 0.3.0 is ready. Restart to use it."));
      act(() => backend.emit("quorvane://update-progress", 50));
      expect(version).toHaveTextContent("0.3.0 is ready.");
      fireEvent.click(within(version).getByRole("button", { name: "Restart to update" }));
      await waitFor(() => expect(backend.callsOf("restart_to_update")).toHaveLength(1));
    });

    it("says that a build without an update key does not update itself, and keeps the check button", async () => {
      await renderPage();
      (backend as unknown as { handlers: Record<string, () => unknown> }).handlers.check_update = () => ({ state: "development" });
      fireEvent.click(within(row("Version")).getByRole("button", { name: "Check for updates" }));
      await waitFor(() => expect(row("Version")).toHaveTextContent("This build does not update itself."));
      expect(within(row("Version")).getByRole("button", { name: "Check for updates" })).toBeEnabled();
    });

    it("installs an available update with progress, and offers it again when that fails", async () => {
      await renderPage();
      (backend as unknown as { handlers: Record<string, () => unknown> }).handlers.check_update = () => ({ state: "available", version: "0.4.0" });
      fireEvent.click(within(row("Version")).getByRole("button", { name: "Check for updates" }));
      const install = await within(row("Version")).findByRole("button", { name: "Update and restart" });
      const release = backend.hold("install_update");
      fireEvent.click(install);
      await waitFor(() => expect(row("Version")).toHaveTextContent("Downloading 0.4.0…"));
      expect(within(row("Version")).getByRole("button", { name: "Updating…" })).toBeDisabled();
      act(() => backend.emit("quorvane://update-progress", 40));
      expect(row("Version")).toHaveTextContent("Downloading 0.4.0… 40%");
      release();
      expect(await screen.findByText("Check for updates again.")).toBeInTheDocument();
      expect(within(row("Version")).getByRole("button", { name: "Update and restart" })).toBeInTheDocument();
    });
  });

  it("clears the statistics after a confirmation, and opens the shortcut list", async () => {
    await renderPage({ usage: [{ createdAt: "2026-01-05T10:00:00Z", words: 10, durationMs: 3000 }] });
    fireEvent.click(within(row("Statistics")).getByRole("button", { name: "Clear" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Clear statistics?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(backend.model.usage).toEqual([]));
    expect(row("All shortcuts")).toHaveTextContent("Press Ctrl+/ any time to see them.");
    fireEvent.click(within(row("All shortcuts")).getByRole("button", { name: "View" }));
    expect(useAppStore.getState().shortcutsOpen).toBe(true);
  });
});
