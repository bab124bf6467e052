// The page's client of the back end: one method per application command, and the back-end events.
// Every call goes through the bridge in shell.ts; a failed command rejects with the back end's text.
import { invoke, invokeBytes, invokeWithBody } from "@/shell";
import type { IdentityKind } from "./i18n";
import type {
  AccountInfo,
  AppSettings,
  AudioDevice,
  Folder,
  Identity,
  OrderRequest,
  PaymentOrder,
  PlanCatalogue,
  Preset,
  PriceQuote,
  ProviderInput,
  ProviderRecord,
  RetentionPreview,
  ShortcutProblems,
  Status,
  Take,
  TakeStats,
  UpdateCheck,
  UsageDays,
  UsageRecord,
} from "./types";

export const Api = {
  // dictation
  start: () => invoke<null>("start_dictation"),
  stop: () => invoke<null>("stop_dictation"),
  toggle: () => invoke<null>("toggle_dictation"),
  cancel: () => invoke<null>("cancel_dictation"),
  status: () => invoke<Status>("current_status"),

  // microphone
  audioDevices: () => invoke<AudioDevice[]>("audio_devices"),
  startMicCheck: (device: string | null) => invoke<null>("start_mic_check", { device }),
  stopMicCheck: (keep: boolean) => invokeBytes("stop_mic_check", { keep }),

  // permissions and keyboard
  accessibilityGranted: () => invoke<boolean>("accessibility_granted"),
  requestAccessibility: () => invoke<boolean>("request_accessibility"),
  inputMonitoringMissing: () => invoke<boolean>("input_monitoring_missing"),
  requestInputMonitoring: () => invoke<boolean>("request_input_monitoring"),
  globeKeyTaken: () => invoke<boolean>("globe_key_taken"),
  openKeyboardSettings: () => invoke<null>("open_keyboard_settings"),

  // takes and usage
  listTakes: (folderId: string | null, limit: number, search?: string) =>
    invoke<Take[]>("list_takes", search === undefined ? { folderId, limit } : { folderId, limit, search }),
  moveTake: (id: string, folderId: string | null) => invoke<Take>("move_take", { id, folderId }),
  deleteTake: (id: string) => invoke<null>("delete_take", { id }),
  takesBetween: (from: string, to: string) => invoke<Take[]>("takes_between", { from, to }),
  usageSince: (from: string) => invoke<UsageRecord[]>("usage_since", { from }),
  usageDays: (bounds: string[], detailFrom: number, detailTo: number) =>
    invoke<UsageDays>("usage_days", { bounds, detailFrom, detailTo }),
  usageMonths: () => invoke<string[]>("usage_months"),
  clearUsage: () => invoke<null>("clear_usage"),
  deleteTakes: (ids: string[]) => invoke<number>("delete_takes", { ids }),
  takeStats: () => invoke<TakeStats>("take_stats"),
  recordingAudio: (id: string) => invokeBytes("recording_audio", { id }),
  retranscribeTake: (id: string) => invoke<Take>("retranscribe_take", { id }),
  editTake: (id: string, text: string) => invoke<Take>("edit_take", { id, text }),

  // folders
  listFolders: (parent: string | null) => invoke<Folder[]>("list_folders", { parent }),
  allFolders: () => invoke<Folder[]>("all_folders"),
  folderPath: (id: string | null) => invoke<Folder[]>("folder_path", { id }),
  createFolder: (parent: string | null, name: string) => invoke<Folder>("create_folder", { parent, name }),
  renameFolder: (id: string, name: string) => invoke<Folder>("rename_folder", { id, name }),
  moveFolder: (id: string, parent: string | null) => invoke<Folder>("move_folder", { id, parent }),
  deleteFolder: (id: string, recursive: boolean) => invoke<null>("delete_folder", { id, recursive }),

  // shortcuts
  suspendShortcuts: () => invoke<null>("suspend_shortcuts"),
  resumeShortcuts: () => invoke<null>("resume_shortcuts"),
  singleKeyFromWindow: (code: string, down: boolean) => invoke<null>("single_key_from_window", { code, down }),
  shortcutProblems: () => invoke<ShortcutProblems>("shortcut_problems"),

  // settings
  getSettings: () => invoke<AppSettings>("get_settings"),
  systemLanguage: () => invoke<"zh" | "en">("system_language"),
  saveSettings: (value: AppSettings) => invoke<AppSettings>("save_settings", { value }),
  retentionPreview: (value: AppSettings) => invoke<RetentionPreview>("retention_preview", { value }),

  // providers
  providerPresets: () => invoke<Preset[]>("provider_presets"),
  listProviders: () => invoke<ProviderRecord[]>("list_providers"),
  createProvider: (input: ProviderInput) => invoke<ProviderRecord>("create_provider", { input }),
  updateProvider: (id: string, input: ProviderInput) => invoke<ProviderRecord>("update_provider", { id, input }),
  deleteProvider: (id: string) => invoke<null>("delete_provider", { id }),
  checkProvider: (input: ProviderInput) => invoke<string>("check_provider", { input }),

  // account
  sendCode: (identity: Identity) => invoke<null>("account_send_code", { identity }),
  signIn: (identity: Identity, code: string) => invoke<null>("account_verify", { identity, code }),
  linkCode: (identity: Identity) => invoke<null>("account_link_code", { identity }),
  linkVerify: (identity: Identity, code: string) => invoke<null>("account_link_verify", { identity, code }),
  removeIdentity: (kind: IdentityKind) => invoke<null>("account_remove_identity", { email: kind === "email" }),
  signOut: () => invoke<null>("account_sign_out"),
  deleteAccount: () => invoke<null>("account_delete"),
  account: () => invoke<AccountInfo | null>("account_status"),
  plans: () => invoke<PlanCatalogue>("account_plans"),
  createOrder: (order: OrderRequest) => invoke<PaymentOrder>("account_create_order", { order }),
  quote: (order: OrderRequest) => invoke<PriceQuote>("account_quote", { order }),
  order: (id: string) => invoke<PaymentOrder>("account_order", { id }),

  // clipboard and files
  copyText: (text: string) => invoke<null>("copy_text", { text }),
  copyImage: (bytes: Uint8Array) => invokeWithBody<null>("copy_image", bytes),
  saveImage: (bytes: Uint8Array, month: string) => invokeWithBody<null>("save_image", bytes, { month }),

  // windows and updates
  showMainWindow: () => invoke<null>("show_main_window"),
  hideMainWindow: () => invoke<null>("hide_main_window"),
  appVersion: () => invoke<string>("app_version"),
  checkUpdate: () => invoke<UpdateCheck>("check_update"),
  installUpdate: () => invoke<null>("install_update"),
  pendingUpdate: () => invoke<string | null>("pending_update"),
  restartToUpdate: () => invoke<null>("restart_to_update"),
};

/** The back-end events the page knows. */
export const BackendEvents = {
  status: "quorvane://status",
  level: "quorvane://level",
  micCheckLevel: "quorvane://mic-check-level",
  result: "quorvane://result",
  dataChanged: "quorvane://data-changed",
  navigate: "quorvane://navigate",
  updateReady: "quorvane://update-ready",
  modifierKey: "quorvane://modifier-key",
  updateProgress: "quorvane://update-progress",
} as const;
