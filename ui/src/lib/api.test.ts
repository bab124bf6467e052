import { readFileSync } from "node:fs";
import { join } from "node:path";
import { FakeBackend } from "@/test/fakeBackend";
import { Api } from "./api";

/** The command names of the back end's command table, read from its C++ source. */
function backendCommandTable(): string[] {
  const source = readFileSync(join(__dirname, "../../../src/commands.cpp"), "utf8");
  const start = source.indexOf("command_modes[] = {");
  const table = source.slice(start, source.indexOf("};", start));
  return [...table.matchAll(/\{"(\w+)", CommandMode::(?:Sync|Async)\}/g)].map((match) => match[1]);
}

let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend().install("main");
});

const input = { preset: "whisper-cpp", name: "Local Whisper", baseUrl: "http://127.0.0.1:8477", apiKey: "", model: "local" };
const order = { kind: "topup", packs: 2 } as const;

// [method, call, command, JSON arguments]
const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["start", () => Api.start(), "start_dictation", {}],
  ["stop", () => Api.stop(), "stop_dictation", {}],
  ["toggle", () => Api.toggle(), "toggle_dictation", {}],
  ["cancel", () => Api.cancel(), "cancel_dictation", {}],
  ["status", () => Api.status(), "current_status", {}],
  ["restateError", () => Api.restateError("network error: x", "zh"), "restate_error", { text: "network error: x", language: "zh" }],
  ["audioDevices", () => Api.audioDevices(), "audio_devices", {}],
  ["startMicCheck", () => Api.startMicCheck(null), "start_mic_check", { device: null }],
  ["stopMicCheck", () => Api.stopMicCheck(true), "stop_mic_check", { keep: true }],
  ["accessibilityGranted", () => Api.accessibilityGranted(), "accessibility_granted", {}],
  ["requestAccessibility", () => Api.requestAccessibility(), "request_accessibility", {}],
  ["inputMonitoringMissing", () => Api.inputMonitoringMissing(), "input_monitoring_missing", {}],
  ["requestInputMonitoring", () => Api.requestInputMonitoring(), "request_input_monitoring", {}],
  ["globeKeyTaken", () => Api.globeKeyTaken(), "globe_key_taken", {}],
  ["openKeyboardSettings", () => Api.openKeyboardSettings(), "open_keyboard_settings", {}],
  ["listTakes", () => Api.listTakes("f1", 50, "tea"), "list_takes", { folderId: "f1", limit: 50, search: "tea" }],
  ["moveTake", () => Api.moveTake("t1", null), "move_take", { id: "t1", folderId: null }],
  ["deleteTake", () => Api.deleteTake("t1"), "delete_take", { id: "t1" }],
  ["takesBetween", () => Api.takesBetween("a", "b"), "takes_between", { from: "a", to: "b" }],
  ["usageSince", () => Api.usageSince("a"), "usage_since", { from: "a" }],
  ["usageDays", () => Api.usageDays(["a", "b"], 0, 1), "usage_days", { bounds: ["a", "b"], detailFrom: 0, detailTo: 1 }],
  ["usageMonths", () => Api.usageMonths(), "usage_months", {}],
  ["clearUsage", () => Api.clearUsage(), "clear_usage", {}],
  ["deleteTakes", () => Api.deleteTakes(["t1", "t2"]), "delete_takes", { ids: ["t1", "t2"] }],
  ["takeStats", () => Api.takeStats(), "take_stats", {}],
  ["recordingAudio", () => Api.recordingAudio("t1"), "recording_audio", { id: "t1" }],
  ["retranscribeTake", () => Api.retranscribeTake("t1"), "retranscribe_take", { id: "t1" }],
  ["editTake", () => Api.editTake("t1", "hi"), "edit_take", { id: "t1", text: "hi" }],
  ["listFolders", () => Api.listFolders(null), "list_folders", { parent: null }],
  ["allFolders", () => Api.allFolders(), "all_folders", {}],
  ["folderPath", () => Api.folderPath("f1"), "folder_path", { id: "f1" }],
  ["createFolder", () => Api.createFolder(null, "Work"), "create_folder", { parent: null, name: "Work" }],
  ["renameFolder", () => Api.renameFolder("f1", "Home"), "rename_folder", { id: "f1", name: "Home" }],
  ["moveFolder", () => Api.moveFolder("f1", "f2"), "move_folder", { id: "f1", parent: "f2" }],
  ["deleteFolder", () => Api.deleteFolder("f1", true), "delete_folder", { id: "f1", recursive: true }],
  ["suspendShortcuts", () => Api.suspendShortcuts(), "suspend_shortcuts", {}],
  ["resumeShortcuts", () => Api.resumeShortcuts(), "resume_shortcuts", {}],
  ["singleKeyFromWindow", () => Api.singleKeyFromWindow("AltRight", true), "single_key_from_window", { code: "AltRight", down: true }],
  ["shortcutProblems", () => Api.shortcutProblems(), "shortcut_problems", {}],
  ["getSettings", () => Api.getSettings(), "get_settings", {}],
  ["systemLanguage", () => Api.systemLanguage(), "system_language", {}],
  ["saveSettings", () => Api.saveSettings(backendSettings()), "save_settings", { value: backendSettings() }],
  ["retentionPreview", () => Api.retentionPreview(backendSettings()), "retention_preview", { value: backendSettings() }],
  ["providerPresets", () => Api.providerPresets(), "provider_presets", {}],
  ["listProviders", () => Api.listProviders(), "list_providers", {}],
  ["createProvider", () => Api.createProvider(input), "create_provider", { input }],
  ["updateProvider", () => Api.updateProvider("p1", input), "update_provider", { id: "p1", input }],
  ["deleteProvider", () => Api.deleteProvider("p1"), "delete_provider", { id: "p1" }],
  ["checkProvider", () => Api.checkProvider(input), "check_provider", { input }],
  ["sendCode", () => Api.sendCode({ phone: "138" }), "account_send_code", { identity: { phone: "138" } }],
  ["signIn", () => Api.signIn({ email: "a@b.c" }, "123456"), "account_verify", { identity: { email: "a@b.c" }, code: "123456" }],
  ["linkCode", () => Api.linkCode({ email: "a@b.c" }), "account_link_code", { identity: { email: "a@b.c" } }],
  ["linkVerify", () => Api.linkVerify({ phone: "138" }, "1"), "account_link_verify", { identity: { phone: "138" }, code: "1" }],
  ["removeIdentity", () => Api.removeIdentity("email"), "account_remove_identity", { email: true }],
  ["signOut", () => Api.signOut(), "account_sign_out", {}],
  ["deleteAccount", () => Api.deleteAccount(), "account_delete", {}],
  ["account", () => Api.account(), "account_status", {}],
  ["plans", () => Api.plans(), "account_plans", {}],
  ["createOrder", () => Api.createOrder(order), "account_create_order", { order }],
  ["quote", () => Api.quote(order), "account_quote", { order }],
  ["order", () => Api.order("o1"), "account_order", { id: "o1" }],
  ["copyText", () => Api.copyText("hello"), "copy_text", { text: "hello" }],
  ["copyImage", () => Api.copyImage(new Uint8Array([137, 80])), "copy_image", {}],
  ["saveImage", () => Api.saveImage(new Uint8Array([137, 80]), "2026-05"), "save_image", {}],
  ["showMainWindow", () => Api.showMainWindow(), "show_main_window", {}],
  ["hideMainWindow", () => Api.hideMainWindow(), "hide_main_window", {}],
  ["appVersion", () => Api.appVersion(), "app_version", {}],
  ["checkUpdate", () => Api.checkUpdate(), "check_update", {}],
  ["installUpdate", () => Api.installUpdate(), "install_update", {}],
  ["pendingUpdate", () => Api.pendingUpdate(), "pending_update", {}],
  ["restartToUpdate", () => Api.restartToUpdate(), "restart_to_update", {}],
];

function backendSettings() {
  return new FakeBackend().model.settings;
}

describe("Api", () => {
  it("has one method for each command of the back end's command table", () => {
    const commands = backendCommandTable();
    expect(Object.keys(Api).sort()).toEqual(table.map(([method]) => method).sort());
    expect(table.map(([, , command]) => command).sort()).toEqual([...commands].sort());
    // The fake back end of the page's tests answers the same commands.
    expect(backend.commandNames().sort()).toEqual([...commands].sort());
  });

  it.each(table)("%s sends its command with its arguments", async (_method, call, command, args) => {
    await call().catch(() => {});
    expect(backend.calls).toHaveLength(1);
    expect(backend.calls[0].command).toBe(command);
    if (backend.calls[0].bytes === undefined) expect(backend.calls[0].args).toEqual(args);
  });

  it("leaves the search out of list_takes when none is given", async () => {
    await Api.listTakes(null, 20);
    expect(backend.calls[0].args).toEqual({ folderId: null, limit: 20 });
    expect("search" in backend.calls[0].args).toBe(false);
  });

  it("tells the back end whether the identity to remove is an email", async () => {
    backend.model.providers[0].apiKey = "token";
    await Api.removeIdentity("phone");
    expect(backend.calls[0].args).toEqual({ email: false });
  });

  it("sends images as the raw body, with the month as a header when saving", async () => {
    const png = new Uint8Array([137, 80, 78, 71]);
    await Api.copyImage(png);
    await Api.saveImage(png, "2026-05");
    expect(backend.calls[0]).toMatchObject({ command: "copy_image", bytes: png });
    expect(backend.calls[1]).toMatchObject({ command: "save_image", bytes: png, headers: { month: "2026-05" } });
  });

  it("answers raw bytes for a recording", async () => {
    backend.model.takes = [
      {
        id: "t1", transcript: "a", output: "a", durationMs: 1000, latencyMs: 10, wordCount: 1, transcriptionModel: "m",
        status: "ok", error: null, audioFile: "t1.wav", folderId: null, peaks: null, createdAt: "2026-01-01T00:00:00Z",
      },
    ];
    backend.model.recordings.t1 = new Uint8Array([82, 73, 70, 70]);
    expect(await Api.recordingAudio("t1")).toEqual(new Uint8Array([82, 73, 70, 70]));
  });

  it("rejects a failed command with the back end's text", async () => {
    backend.fail("delete_folder", "That category is not empty. Confirm deleting it and everything inside.");
    await expect(Api.deleteFolder("f1", false)).rejects.toBe(
      "That category is not empty. Confirm deleting it and everything inside.",
    );
  });
});
