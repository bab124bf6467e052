import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Toaster } from "sonner";
import { initialStoreData, subscribeBackendEvents, useAppStore } from "@/lib/store";
import type { Status } from "@/lib/types";
import { FakeBackend, builtinProvider, defaultSettings, sampleAccount } from "@/test/fakeBackend";
import { StartPage } from "./StartPage";
import { Tour } from "./Tour";

let backend: FakeBackend;
let unsubscribe: (() => void) | null = null;

afterEach(() => {
  unsubscribe?.();
  unsubscribe = null;
});

async function renderStart(model: ConstructorParameters<typeof FakeBackend>[0] = {}) {
  backend = new FakeBackend({ account: sampleAccount(), providers: [builtinProvider("token")], ...model }).install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
  await useAppStore.getState().load();
  unsubscribe = await subscribeBackendEvents();
  await waitFor(() => expect(useAppStore.getState().account.state).toBe("ready"));
  const onSettings = vi.fn();
  const onHistory = vi.fn();
  const view = render(
    <>
      <StartPage onSettings={onSettings} onHistory={onHistory} />
      <Toaster />
    </>,
  );
  return { ...view, onSettings, onHistory };
}

const setStatus = (stage: Status["stage"], message: string | null = null, code: string | null = null) =>
  act(() => backend.emit("quorvane://status", { stage, message, code }));
const tryButton = () => document.querySelector<HTMLButtonElement>("[data-tour=try]")!;

describe("StartPage", () => {
  it("shows the shortcut as key caps with the hint for keys pressed together", async () => {
    await renderStart();
    const keys = screen.getByRole("button", { name: "Change the shortcut" });
    expect([...keys.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Alt", "Space"]);
    expect(screen.getByText(/Press these keys together in any app/)).toBeInTheDocument();
  });

  it("dictates from the Try button, shows the text, copies it and closes it", async () => {
    await renderStart();
    expect(tryButton()).toHaveAccessibleName("Try it here");
    fireEvent.click(tryButton());
    await waitFor(() => expect(tryButton()).toHaveAccessibleName("Stop"));
    expect(tryButton().querySelector("[data-slot=recording-meter]")).toBeInTheDocument();
    setStatus("transcribing");
    expect(tryButton()).toBeDisabled();
    expect(screen.getByText("transcribing…")).toBeInTheDocument();
    setStatus("done", "<b>Hello</b> there.");
    expect(await screen.findByText("<b>Hello</b> there.")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
    expect(tryButton()).toHaveAccessibleName("Try again");

    fireEvent.click(screen.getByRole("button", { name: "Copy text" }));
    await waitFor(() => expect(backend.model.clipboard).toBe("<b>Hello</b> there."));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByText("<b>Hello</b> there.")).toBeNull();
  });

  it("does not replay the status present when it mounts", async () => {
    await renderStart({ status: { stage: "done", message: "Old text", code: null } });
    expect(screen.queryByText("Old text")).toBeNull();
    expect(tryButton()).toHaveAccessibleName("Try it here");
  });

  it("leads a failure after transcription to History, and one at the start to Settings", async () => {
    const { onHistory, onSettings } = await renderStart();
    setStatus("recording");
    setStatus("transcribing");
    setStatus("error", "The provider timed out.", "timeout");
    fireEvent.click(await screen.findByRole("button", { name: "The recording is saved in History" }));
    expect(onHistory).toHaveBeenCalled();

    setStatus("recording");
    setStatus("error", "No microphone.");
    fireEvent.click(await screen.findByRole("button", { name: "Open Settings" }));
    expect(onSettings).toHaveBeenCalled();
  });

  it("words a failure shown before a language change again in the new language and keeps the way onward", async () => {
    const refused = {
      en: "network error: Could not connect to 127.0.0.1:18477. Check that the service is running and that the address is right.",
      zh: "网络出错：无法连接到 127.0.0.1:18477，请确认服务正在运行、地址填写无误。",
    };
    await renderStart({ wordings: [refused] });
    setStatus("recording");
    setStatus("transcribing");
    setStatus("error", refused.en);
    expect(await screen.findByText(refused.en)).toBeInTheDocument();
    // The run went back to idle long before the user changed the language.
    setStatus("idle");

    await act(() => useAppStore.getState().patchSettings({ language: "zh" }));
    expect(await screen.findByText(refused.zh)).toBeInTheDocument();
    expect(screen.queryByText(refused.en)).toBeNull();
    expect(screen.getByRole("button", { name: "录音已保存在历史中" })).toBeInTheDocument();
    expect(backend.callsOf("restate_error").at(-1)?.args).toEqual({ text: refused.en, language: "zh" });

    await act(() => useAppStore.getState().patchSettings({ language: "en" }));
    expect(await screen.findByText(refused.en)).toBeInTheDocument();

    // A text the back end does not know comes back as it was.
    setStatus("recording");
    setStatus("error", "Something the provider said.");
    expect(await screen.findByText("Something the provider said.")).toBeInTheDocument();
    await act(() => useAppStore.getState().patchSettings({ language: "zh" }));
    await waitFor(() => expect(backend.callsOf("restate_error").at(-1)?.args.text).toBe("Something the provider said."));
    expect(screen.getByText("Something the provider said.")).toBeInTheDocument();
  });

  it("offers more words for a used-up quota unless the upgrade card shows, and hides sign-in failures", async () => {
    await renderStart({ account: sampleAccount({ plan_id: "basic", plan_name: "Basic", monthly_words: 200_000, remaining_words: 1_000 }) });
    expect(document.querySelector("[data-slot=upgrade-card]")).toBeNull();
    setStatus("error", "No words left.", "quota_exhausted");
    fireEvent.click(await screen.findByRole("button", { name: "Buy more words" }));
    await waitFor(() => expect(useAppStore.getState().plansOpen).toBe(true));
    setStatus("error", "Sign in first.", "sign_in_required");
    expect(screen.queryByText("Sign in first.")).toBeNull();
  });

  it("shows only the quota message when the upgrade card is there", async () => {
    await renderStart({ account: sampleAccount({ remaining_words: 0 }) });
    expect(document.querySelector("[data-slot=upgrade-card]")).toBeInTheDocument();
    setStatus("error", "No words left.", "quota_exhausted");
    expect(await screen.findByText("No words left.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Buy more words" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Open Settings" })).toBeNull();
  });

  it("opens sign-in instead of starting when signed out of the built-in service", async () => {
    await renderStart({ account: null });
    fireEvent.click(tryButton());
    expect(useAppStore.getState().signInOpen).toBe(true);
    expect(backend.callsOf("start_dictation")).toHaveLength(0);
  });

  it("shows a refused start as the failure", async () => {
    await renderStart();
    backend.fail("start_dictation", "Finish the dictation in progress first.");
    fireEvent.click(tryButton());
    expect(await screen.findByText("Finish the dictation in progress first.")).toBeInTheDocument();
  });

  it("changes the shortcut by key press and when the palette asks for it", async () => {
    await renderStart();
    fireEvent.click(screen.getByRole("button", { name: /Change$/ }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
    expect(screen.getByText("Press Esc to cancel")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "d", code: "KeyD", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(backend.model.settings.mainShortcut).toBe("Control+Shift+KeyD"));

    act(() => useAppStore.getState().setRequest({ kind: "changeShortcut" }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
    expect(useAppStore.getState().request).toBeNull();
  });

  it("hides the keys when the help is off, bringing them back for a capture from the keyboard menu", async () => {
    await renderStart({ settings: { ...defaultSettings, defaultTranscriptionProviderId: builtinProvider().id, showShortcutHelp: false } });
    expect(screen.queryByRole("button", { name: "Change the shortcut" })).toBeNull();
    fireEvent.pointerDown(screen.getByRole("button", { name: "Keyboard shortcuts" }), { button: 0, pointerType: "mouse" });
    const menu = await screen.findByRole("menu");
    expect(menu).toHaveTextContent("Press these keys together");
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Change the shortcut" }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await waitFor(() => expect(screen.queryByText("Press the keys…")).toBeNull());
    expect(screen.queryByRole("button", { name: "Change the shortcut" })).toBeNull();
  });

  it("says when another application holds the shortcut, with Change beside it, until a free one is chosen", async () => {
    await renderStart({ shortcutTrouble: { "Alt+Space": "taken" } });
    const notice = await screen.findByRole("status");
    expect(notice).toHaveTextContent("Another application already uses this shortcut, so it does nothing here.");
    expect(backend.model.settings.mainShortcut).toBe("Alt+Space");

    fireEvent.click(within(notice).getByRole("button", { name: "Change" }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.keyDown(window, { key: "d", code: "KeyD", ctrlKey: true, altKey: true });
    await waitFor(() => expect(backend.model.settings.mainShortcut).toBe("Control+Alt+KeyD"));
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());

    // The other application takes the new one too: the back end says so without a settings change.
    backend.model.shortcutTrouble["Control+Alt+KeyD"] = "taken";
    act(() => backend.emit("quorvane://data-changed", "shortcuts"));
    expect(await screen.findByRole("status")).toHaveTextContent("Another application already uses this shortcut");
  });

  it.each([
    ["unusable", "Alt+Spacebar", /This shortcut cannot be used on this computer\./],
    ["unwatched", "Fn", /This desktop does not report this key on its own/],
  ] as const)("tells a %s shortcut apart and keeps the notice while the help is hidden", async (reason, shortcut, text) => {
    await renderStart({
      settings: { ...defaultSettings, mainShortcut: shortcut, defaultTranscriptionProviderId: builtinProvider().id, showShortcutHelp: false },
      shortcutTrouble: { [shortcut]: reason },
    });
    const notice = await screen.findByRole("status");
    expect(notice).toHaveTextContent(text);
    fireEvent.click(within(notice).getByRole("button", { name: "Change" }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
  });

  it("with Fn stored off macOS, says Fn cannot be used and offers Change, not the keyboard settings of macOS", async () => {
    await renderStart({
      settings: { ...defaultSettings, mainShortcut: "Fn", defaultTranscriptionProviderId: builtinProvider().id },
      globeKeyTaken: true,
      shortcutTrouble: { Fn: "unwatched" },
    });
    const notice = await screen.findByRole("status");
    expect(notice).toHaveTextContent(/This desktop does not report this key on its own/);
    // The answer about the 🌐 key was asked for at mount, with the shortcut's problems; its answer is in.
    expect(backend.callsOf("globe_key_taken").length).toBeGreaterThan(0);
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "Open Keyboard Settings" })).toBeNull();
    expect(document.body).not.toHaveTextContent("System Settings");
    fireEvent.click(within(notice).getByRole("button", { name: "Change" }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
  });

  it("asks for a refused permission", async () => {
    await renderStart({ accessibility: false });
    fireEvent.click(await screen.findByRole("button", { name: "Allow" }));
    expect(await screen.findByText(/This display does not let Quorvane type into other apps/)).toBeInTheDocument();
  });
});

describe("Tour", () => {
  async function renderTour(model: ConstructorParameters<typeof FakeBackend>[0] = {}) {
    const view = await renderStart(model);
    view.rerender(
      <>
        <StartPage onSettings={() => {}} onHistory={() => {}} />
        <Tour />
      </>,
    );
    return view;
  }

  it("walks a new user through the steps and marks the tour done", async () => {
    await renderTour();
    const dialog = await screen.findByRole("dialog", { name: "Your shortcut" });
    expect(dialog).toHaveTextContent("1 / 5");
    expect(dialog.querySelectorAll("kbd")).toHaveLength(2);
    for (const title of ["Try it", "History", "Settings"]) {
      fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Next" }));
      expect(await screen.findByRole("dialog", { name: title })).toBeInTheDocument();
    }
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    const last = await screen.findByRole("dialog", { name: "Quorvane keeps running in the background" });
    expect(last).toHaveTextContent("Its icon is in the system tray.");
    expect(within(last).queryByRole("button", { name: "Skip" })).toBeNull();
    fireEvent.click(within(last).getByRole("button", { name: "Got it" }));
    await waitFor(() => expect(backend.model.settings.tourDone).toBe(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("adds the sign-in step when signed out of the built-in service, and Escape ends it", async () => {
    await renderTour({ account: null });
    const dialog = await screen.findByRole("dialog", { name: "Your shortcut" });
    expect(dialog).toHaveTextContent("1 / 6");
    fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    expect(await screen.findByRole("dialog", { name: "Sign in" })).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(backend.model.settings.tourDone).toBe(true));
  });

  it("says on its first step that the desktop holds the shortcut, and records other keys there", async () => {
    await renderTour({ shortcutTrouble: { "Alt+Space": "taken" } });
    const dialog = await screen.findByRole("dialog", { name: "Your shortcut" });
    await waitFor(() => expect(dialog).toHaveTextContent(/Your desktop keeps Alt\+Space for itself, so pressing it will not start Quorvane/));
    expect(dialog).not.toHaveTextContent("In any app, press");

    fireEvent.click(within(dialog).getByRole("button", { name: "Change" }));
    expect(await screen.findByText("Press the keys…")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "d", code: "KeyD", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(backend.model.settings.mainShortcut).toBe("Control+Shift+KeyD"));
    await waitFor(() => expect(screen.getByRole("dialog", { name: "Your shortcut" })).toHaveTextContent(/In any app, press Ctrl\+Shift\+D to start talking/));
    expect(within(screen.getByRole("dialog")).queryByRole("button", { name: "Change" })).toBeNull();
    expect(backend.model.settings.tourDone).toBe(false);
  });

  it("keeps the first step's spotlight on the keys when they move after Change", async () => {
    // No layout here: the keys sit 40 px lower once the notice of the unusable shortcut is gone, as
    // they do in the window, at the same size.
    const realBox = Element.prototype.getBoundingClientRect;
    const keysBox = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      if (this.getAttribute("data-tour") !== "keys") return realBox.call(this);
      const top = document.querySelector("[data-slot=shortcut-notice]") ? 300 : 340;
      return { left: 400, top, right: 620, bottom: top + 56, width: 220, height: 56, x: 400, y: top, toJSON: () => ({}) };
    });
    try {
      await renderTour({ shortcutTrouble: { "Alt+Space": "taken" } });
      const dialog = await screen.findByRole("dialog", { name: "Your shortcut" });
      await waitFor(() => expect(within(dialog).getByRole("button", { name: "Change" })).toBeInTheDocument());
      const spot = () => document.querySelector<HTMLElement>("[data-slot=tour-spotlight]")!;
      await waitFor(() => expect(spot().style.top).toBe("292px"));

      fireEvent.click(within(dialog).getByRole("button", { name: "Change" }));
      fireEvent.keyDown(window, { key: "d", code: "KeyD", ctrlKey: true, shiftKey: true });
      await waitFor(() => expect(backend.model.settings.mainShortcut).toBe("Control+Shift+KeyD"));
      await waitFor(() => expect(document.querySelector("[data-slot=shortcut-notice]")).toBeNull());
      await waitFor(() => expect(spot().style.top).toBe("332px"));
      expect(spot().style.height).toBe("72px");
    } finally {
      keysBox.mockRestore();
    }
  });

  it("never opens for a user who has dictated before", async () => {
    await renderTour({ usage: [{ createdAt: "2026-01-05T10:00:00Z", words: 10, durationMs: 3000 }] });
    await waitFor(() => expect(backend.model.settings.tourDone).toBe(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
