import { act, renderHook } from "@testing-library/react";
import { Messages } from "./i18n";
import { FakeBackend, builtinProvider, sampleAccount } from "@/test/fakeBackend";
import {
  applyPageLanguage,
  currentMessages,
  initialStoreData,
  subscribeBackendEvents,
  useAppStore,
  useBuiltInSelected,
  useDateLocale,
  useMessages,
} from "./store";

const toastError = vi.hoisted(() => vi.fn());
vi.mock("sonner", () => ({ toast: { error: toastError } }));

let backend: FakeBackend;

/** Waits until every call the page has under way is answered and the page has handled the answers. */
function settle(): Promise<void> {
  return backend.settled();
}

beforeEach(() => {
  backend = new FakeBackend().install("main");
  useAppStore.setState(initialStoreData());
  document.documentElement.className = "";
  document.documentElement.lang = "en";
  toastError.mockReset();
});

describe("store load", () => {
  it("stores the settings, providers, presets, status and languages in one go", async () => {
    backend.model.systemLanguage = "zh";
    backend.model.settings.theme = "dark";
    backend.model.status = { stage: "recording", message: null, code: null };
    await useAppStore.getState().load();
    const state = useAppStore.getState();
    expect(state.ready).toBe(true);
    expect(state.settings).toEqual(backend.model.settings);
    expect(state.providers.map((p) => p.id)).toEqual([builtinProvider().id]);
    expect(state.presets[1].label).toBe("本地 Whisper");
    expect(state.status.stage).toBe("recording");
    expect(state.systemLocale).toBe("zh");
    expect(state.locale).toBe("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("lets an explicit language setting win over the system's", async () => {
    backend.model.systemLanguage = "zh";
    backend.model.settings.language = "en";
    await useAppStore.getState().load();
    expect(useAppStore.getState()).toMatchObject({ systemLocale: "zh", locale: "en" });
  });

  it("then fetches the account and the catalogue without waiting for them", async () => {
    backend.model.providers = [builtinProvider("token")];
    backend.model.account = sampleAccount();
    const releaseAccount = backend.hold("account_status");
    await useAppStore.getState().load();
    expect(useAppStore.getState().account).toEqual({ state: "loading" });
    releaseAccount();
    await settle();
    expect(useAppStore.getState().account).toEqual({ state: "ready", account: sampleAccount() });
    expect(useAppStore.getState().catalogue).toEqual(backend.model.catalogue);
  });

  it("ignores a catalogue that cannot be fetched", async () => {
    backend.fail("account_plans", "offline");
    await useAppStore.getState().load();
    await settle();
    expect(useAppStore.getState().catalogue).toBeNull();
    expect(toastError).not.toHaveBeenCalled();
  });

  it.each(["get_settings", "list_providers", "provider_presets", "current_status", "system_language"])(
    "fails with the text of a failing %s and stores nothing",
    async (command) => {
      backend.fail(command, "the database is locked");
      await expect(useAppStore.getState().load()).rejects.toBe("the database is locked");
      await settle();
      expect(useAppStore.getState()).toMatchObject(initialStoreData());
      expect(backend.callsOf("account_status")).toHaveLength(0);
    },
  );
});

describe("patchSettings", () => {
  beforeEach(async () => {
    await useAppStore.getState().load();
    await settle();
  });

  it("applies a new language before the save answers and sends the whole merged document", async () => {
    const release = backend.hold("save_settings");
    const before = useAppStore.getState().settings!;
    const saving = useAppStore.getState().patchSettings({ language: "zh" });
    await settle();
    expect(useAppStore.getState().locale).toBe("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(useAppStore.getState().settings).toEqual({ ...before, language: "zh" });
    expect(backend.callsOf("save_settings")).toEqual([
      expect.objectContaining({ args: { value: { ...before, language: "zh" } } }),
    ]);
    release();
    await saving;
    // Preset labels come from the back end, which now speaks Chinese.
    expect(useAppStore.getState().presets[0].label).toBe("言舟");
  });

  it("applies a theme at once", async () => {
    const release = backend.hold("save_settings");
    const saving = useAppStore.getState().patchSettings({ theme: "dark" });
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    release();
    await saving;
    expect(useAppStore.getState().settings?.theme).toBe("dark");
    expect(backend.callsOf("provider_presets")).toHaveLength(1);
  });

  it("stores what the back end answers", async () => {
    backend.model.settings = { ...backend.model.settings, showOverlay: true };
    await useAppStore.getState().patchSettings({ showOverlay: false, polish: false });
    expect(useAppStore.getState().settings).toEqual(backend.model.settings);
    expect(backend.model.settings).toMatchObject({ showOverlay: false, polish: false });
  });

  it("rejects a failed save and keeps the merged document", async () => {
    backend.fail("save_settings", "could not register the shortcut");
    await expect(useAppStore.getState().patchSettings({ mainShortcut: "Control+KeyD" })).rejects.toBe(
      "could not register the shortcut",
    );
    expect(useAppStore.getState().settings?.mainShortcut).toBe("Control+KeyD");
  });

  it("does nothing before the settings are loaded", async () => {
    useAppStore.setState({ settings: null });
    await useAppStore.getState().patchSettings({ polish: false });
    expect(backend.callsOf("save_settings")).toHaveLength(0);
    expect(useAppStore.getState().settings).toBeNull();
  });
});

describe("back-end events", () => {
  let stop: () => void;

  beforeEach(async () => {
    backend.model.providers = [builtinProvider("token")];
    backend.model.account = sampleAccount();
    await useAppStore.getState().load();
    stop = await subscribeBackendEvents();
    await settle();
    backend.calls.length = 0;
  });

  afterEach(() => stop());

  it.each([
    ["history", ["account_status"]],
    ["account", ["account_status"]],
    ["providers", ["list_providers"]],
    ["settings", ["get_settings"]],
    ["takes", []],
    ["folders", []],
  ])("a data change of %s makes the calls %j", async (what, commands) => {
    backend.emit("quorvane://data-changed", what);
    await settle();
    expect(backend.calls.map((c) => c.command)).toEqual(commands);
  });

  it("follows the language of changed settings but not their theme", async () => {
    backend.model.settings = { ...backend.model.settings, language: "zh", theme: "dark" };
    backend.emit("quorvane://data-changed", "settings");
    await settle();
    expect(useAppStore.getState().settings?.theme).toBe("dark");
    expect(useAppStore.getState().locale).toBe("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("picks up providers changed elsewhere", async () => {
    const other = { ...builtinProvider(), id: "other", preset: "whisper-cpp", name: "Local Whisper" };
    backend.model.providers.push(other);
    backend.emit("quorvane://data-changed", "providers");
    await settle();
    expect(useAppStore.getState().providers.map((p) => p.id)).toContain("other");
  });

  it("stores every status and refreshes the account when one says unauthorized", async () => {
    backend.setStatus({ stage: "recording", message: null, code: null });
    expect(useAppStore.getState().status.stage).toBe("recording");
    await settle();
    expect(backend.callsOf("account_status")).toHaveLength(0);

    // The service ended the session: the account reads as signed out afterwards.
    backend.model.providers = [builtinProvider("")];
    backend.setStatus({ stage: "error", message: "Please sign in again.", code: "unauthorized" });
    await settle();
    expect(useAppStore.getState().status).toEqual({ stage: "error", message: "Please sign in again.", code: "unauthorized" });
    expect(useAppStore.getState().account).toEqual({ state: "ready", account: null });
  });

  it("stores the level", () => {
    backend.emit("quorvane://level", 0.42);
    expect(useAppStore.getState().level).toBe(0.42);
  });

  it("stops listening to all three events", () => {
    expect(backend.listenerCount("quorvane://status")).toBe(1);
    stop();
    for (const event of ["quorvane://status", "quorvane://level", "quorvane://data-changed"]) {
      expect(backend.listenerCount(event)).toBe(0);
    }
    stop = () => {};
  });
});

describe("account and plans", () => {
  it("keeps the failure text when the account cannot be read", async () => {
    backend.fail("account_status", "The service cannot be reached.");
    await useAppStore.getState().refreshAccount();
    expect(useAppStore.getState().account).toEqual({ state: "failed", message: "The service cannot be reached." });
  });

  it("opens the plans at once when the catalogue is there, and refreshes it in the background", async () => {
    useAppStore.setState({ catalogue: { plans: [], free_monthly_words: null } });
    const release = backend.hold("account_plans");
    await useAppStore.getState().openPlans("renew");
    expect(useAppStore.getState()).toMatchObject({ plansOpen: true, plansIntent: "renew" });
    release();
    await settle();
    expect(useAppStore.getState().catalogue).toEqual(backend.model.catalogue);
  });

  it("waits for the catalogue before opening the plans", async () => {
    await useAppStore.getState().openPlans();
    expect(useAppStore.getState()).toMatchObject({ plansOpen: true, plansIntent: null, catalogue: backend.model.catalogue });
  });

  it("shows an error and keeps the plans closed when there is no catalogue to be had", async () => {
    backend.fail("account_plans", "The service cannot be reached.");
    await useAppStore.getState().openPlans();
    expect(useAppStore.getState().plansOpen).toBe(false);
    expect(toastError).toHaveBeenCalledWith("The service cannot be reached.");
  });
});

describe("useBuiltInSelected", () => {
  const other = { ...builtinProvider(), id: "local", preset: "whisper-cpp" };

  it.each([
    ["no settings yet", null, [builtinProvider()], false],
    ["no default provider", null as string | null, [builtinProvider()], false],
    ["the built-in record", builtinProvider().id, [builtinProvider(), other], true],
    ["another preset's record", "local", [builtinProvider(), other], false],
    ["a record that no longer exists", "gone", [builtinProvider()], false],
  ])("is right with %s", (name, id, providers, expected) => {
    const settings = name === "no settings yet" ? null : { ...backend.model.settings, defaultTranscriptionProviderId: id };
    useAppStore.setState({ settings, providers });
    const { result } = renderHook(() => useBuiltInSelected());
    expect(result.current).toBe(expected);
  });
});

describe("page language", () => {
  it("redraws the texts and the date locale at once when the language changes", () => {
    const { result } = renderHook(() => [useMessages(), useDateLocale()] as const);
    expect(result.current).toEqual([Messages.en, "en"]);
    act(() => applyPageLanguage("zh"));
    expect(result.current).toEqual([Messages.zh, "zh-CN"]);
    expect(currentMessages()).toBe(Messages.zh);
    expect(document.documentElement.lang).toBe("zh-CN");
  });
});
