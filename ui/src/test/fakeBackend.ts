// An in-memory back end behind the same bridge contract as the native one (`window.__QUORVANE__`):
// settings, takes, folders, providers, account and catalogue, with the events the real back end
// sends. Tests can make a command fail, hold its answer back, and emit events. Shared by the unit
// tests and by the end-to-end run in a real browser, so it depends on nothing but the page's types.
import type {
  AccountInfo,
  AppSettings,
  AudioDevice,
  Folder,
  PaymentOrder,
  PlanCatalogue,
  Preset,
  ProviderRecord,
  RetentionPreview,
  ShortcutProblem,
  ShortcutProblems,
  Status,
  Take,
  UsageDayTotals,
  UsageRecord,
} from "@/lib/types";
import type { BridgeRequest, BridgeResponse, QuorvaneBridge, WindowLabel } from "@/shell";
import { barValues } from "@/history/calendarMath";

export const defaultSettings: AppSettings = {
  theme: "system",
  language: "system",
  inputDevice: null,
  activation: "toggle",
  mainShortcut: "Alt+Space",
  cancelShortcut: "Escape",
  currentFolderId: null,
  defaultTranscriptionProviderId: null,
  showOverlay: true,
  historyRetention: "forever",
  recordingRetention: "month",
  autoUpdate: true,
  polish: true,
  layout: true,
  tourDone: false,
  showShortcutHelp: true,
};

export interface FakeModel {
  settings: AppSettings;
  systemLanguage: "zh" | "en";
  status: Status;
  takes: Take[];
  folders: Folder[];
  providers: ProviderRecord[];
  account: AccountInfo | null;
  catalogue: PlanCatalogue;
  orders: PaymentOrder[];
  usage: UsageRecord[];
  devices: AudioDevice[];
  recordings: Record<string, Uint8Array>;
  version: string;
  pendingUpdate: string | null;
  accessibility: boolean;
  inputMonitoringMissing: boolean;
  globeKeyTaken: boolean;
  /** Shortcut texts that do nothing on this desktop, and why: a stored shortcut among them is reported. */
  shortcutTrouble: Record<string, ShortcutProblem>;
  /** What retention_preview answers for any proposed settings. */
  retentionPreview: RetentionPreview;
  /** What copy_text and copy_image last put on the clipboard. */
  clipboard: string | Uint8Array | null;
  /** False: no browser takes the addresses the page opens (openUrl fails, as the shell's does). */
  browser: boolean;
  /** Back-end sentences in both languages, which restate_error words in the one asked for. */
  wordings: { en: string; zh: string }[];
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

/** A text the back end answers with, in the language of the moment. */
class CommandError {
  constructor(readonly text: string) {}
}

const BUILTIN_ID = "9b0c2a4e-0000-4000-8000-000000000001";
const EPOCH = "2026-01-01T00:00:00Z";

export function builtinProvider(apiKey = ""): ProviderRecord {
  return {
    id: BUILTIN_ID,
    preset: "quorvane",
    name: "Quorvane",
    baseUrl: "https://speech.quorvane.invalid/v1",
    apiKey,
    model: "qwen-audio-3.1-asr-flash",
    options: null,
    createdAt: EPOCH,
    updatedAt: EPOCH,
  };
}

export function sampleAccount(overrides: Partial<AccountInfo> = {}): AccountInfo {
  return {
    plan_id: "free",
    plan_name: "Free",
    monthly_words: 20_000,
    remaining_words: 15_000,
    topup_words: 0,
    period_end: "2026-02-01T00:00:00Z",
    plan_ends_at: null,
    next_plan_id: null,
    next_plan_name: null,
    next_plan_starts_at: null,
    phone: "13800000000",
    email: null,
    ...overrides,
  };
}

export function sampleCatalogue(): PlanCatalogue {
  return {
    plans: [
      { id: "free", name: "Free", monthly_words: 20_000, monthly_price_fen: 0, yearly_price_fen: 0 },
      { id: "basic", name: "Basic", monthly_words: 200_000, monthly_price_fen: 1990, yearly_price_fen: 19900 },
      { id: "pro", name: "Pro", monthly_words: null, monthly_price_fen: 4990, yearly_price_fen: 49900 },
    ],
    topup: { words: 50_000, price_fen: 990, max_packs_per_order: 10 },
    free_monthly_words: 20_000,
  };
}

function presets(language: "zh" | "en"): Preset[] {
  const zh = language === "zh";
  return [
    {
      id: "quorvane",
      label: zh ? "言舟" : "Quorvane",
      baseUrl: "https://speech.quorvane.invalid/v1",
      defaultModel: "qwen-audio-3.1-asr-flash",
      models: ["qwen-audio-3.1-asr-flash"],
      keyUrl: "",
      note: "",
      opus: true,
      needsKey: false,
    },
    {
      id: "whisper-cpp",
      label: zh ? "本地 Whisper" : "Local Whisper",
      baseUrl: "http://127.0.0.1:8477",
      defaultModel: "local",
      models: ["local"],
      keyUrl: "",
      note: "",
      opus: false,
      needsKey: false,
    },
  ];
}

const encoder = new TextEncoder();

function jsonBody(value: unknown): ArrayBuffer {
  const bytes = encoder.encode(JSON.stringify(value === undefined ? null : value));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

function bytesBody(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

/** Bytes answered as they are rather than as JSON. */
class RawBytes {
  constructor(readonly bytes: Uint8Array) {}
}

type Handler = (args: Record<string, unknown>, call: FakeCall) => unknown;

export class FakeBackend {
  readonly model: FakeModel;
  readonly calls: FakeCall[] = [];
  private readonly failures = new Map<string, { text: string; times: number }>();
  private readonly holds = new Map<string, Promise<void>[]>();
  private readonly listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  private nextListener = 1;
  /** Calls neither answered nor held back, and answers given so far (for settled()). */
  private underWay = 0;
  private answers = 0;
  private nextId = 1;
  /** The addresses the page asked the shell to open. */
  readonly openedUrls: string[] = [];
  readonly windowActions: string[] = [];

  constructor(model: Partial<FakeModel> = {}) {
    this.model = {
      settings: { ...defaultSettings, defaultTranscriptionProviderId: BUILTIN_ID },
      systemLanguage: "en",
      status: { stage: "idle", message: null, code: null },
      takes: [],
      folders: [],
      providers: [builtinProvider()],
      account: null,
      catalogue: sampleCatalogue(),
      orders: [],
      usage: [],
      devices: [{ id: "pulse:default", name: "Built-in microphone", isDefault: true }],
      recordings: {},
      version: "0.2.3",
      pendingUpdate: null,
      accessibility: true,
      inputMonitoringMissing: false,
      globeKeyTaken: false,
      shortcutTrouble: {},
      retentionPreview: { takes: 0, recordings: 0 },
      clipboard: null,
      browser: true,
      wordings: [],
      ...model,
    };
  }

  // ---- test controls -------------------------------------------------------------------------

  /** The next `times` calls of the command fail with the text (every call when times is Infinity). */
  fail(command: string, text: string, times = 1): void {
    this.failures.set(command, { text, times });
  }

  /** Holds the answers of the command's calls until the returned function is called. */
  hold(command: string): () => void {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const gates = this.holds.get(command) ?? [];
    gates.push(gate);
    this.holds.set(command, gates);
    return () => {
      this.holds.set(command, (this.holds.get(command) ?? []).filter((g) => g !== gate));
      release();
    };
  }

  /**
   * Resolves once the page has nothing under way with this back end: every call that is not held back
   * has been answered, and a timer turn passed with no new call or answer, so that what the page does
   * with the last answers has run too. Rejects when the page is still busy after `turns` timer turns.
   */
  async settled(turns = 1000): Promise<void> {
    for (let turn = 0; turn < turns; turn++) {
      const calls = this.calls.length;
      const answers = this.answers;
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (this.underWay === 0 && this.calls.length === calls && this.answers === answers) return;
    }
    throw new Error(`the page still called the back end after ${turns} timer turns`);
  }

  /** Sends a back-end event to every listener of the page. */
  emit(event: string, payload: unknown): void {
    for (const { event: name, handler } of [...this.listeners.values()]) {
      if (name === event) handler(payload);
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  /** The commands this back end answers. */
  commandNames(): string[] {
    return Object.keys(this.handlers);
  }

  callsOf(command: string): FakeCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  bridge(label: WindowLabel): QuorvaneBridge {
    return {
      label,
      invoke: (command, request) => this.invoke(command, request),
      listen: (event, handler) => {
        const id = this.nextListener++;
        this.listeners.set(id, { event, handler });
        return id;
      },
      unlisten: (id) => {
        this.listeners.delete(id);
      },
      openUrl: async (url) => {
        if (!this.model.browser) throw new Error("could not open the address");
        this.openedUrls.push(url);
      },
      startDragging: () => this.windowActions.push("startDragging"),
      toggleMaximize: () => this.windowActions.push("toggleMaximize"),
    };
  }

  /** Makes this fake the page's bridge. */
  install(label: WindowLabel = "main"): this {
    window.__QUORVANE__ = this.bridge(label);
    return this;
  }

  // ---- the bridge ----------------------------------------------------------------------------

  private async invoke(command: string, request: BridgeRequest): Promise<BridgeResponse> {
    const args = (request.json ?? {}) as Record<string, unknown>;
    const call: FakeCall = { command, args: structuredClone(args), bytes: request.bytes, headers: request.headers };
    this.calls.push(call);
    this.underWay += 1;
    try {
      // Answers never arrive in the same turn as the call, as with the real channel.
      await Promise.resolve();
      const gates = this.holds.get(command) ?? [];
      if (gates.length > 0) {
        this.underWay -= 1;
        await Promise.all(gates);
        this.underWay += 1;
      }
      return this.answer(command, args, call);
    } finally {
      this.underWay -= 1;
      this.answers += 1;
    }
  }

  private answer(command: string, args: Record<string, unknown>, call: FakeCall): BridgeResponse {
    const failure = this.failures.get(command);
    if (failure && failure.times > 0) {
      failure.times -= 1;
      return { ok: false, contentType: "application/json", body: jsonBody(failure.text) };
    }
    const handler = this.handlers[command];
    if (!handler) return { ok: false, contentType: "application/json", body: jsonBody(`Command ${command} not found`) };
    try {
      const result = handler(args, call);
      if (result instanceof RawBytes) {
        return { ok: true, contentType: "application/octet-stream", body: bytesBody(result.bytes) };
      }
      return { ok: true, contentType: "application/json", body: jsonBody(result) };
    } catch (error) {
      if (error instanceof CommandError) return { ok: false, contentType: "application/json", body: jsonBody(error.text) };
      throw error;
    }
  }

  private zh(): boolean {
    const language = this.model.settings.language;
    if (language === "zh") return true;
    if (language === "en") return false;
    return this.model.systemLanguage === "zh";
  }

  private text(en: string, zh: string): string {
    return this.zh() ? zh : en;
  }

  private newId(): string {
    const n = (this.nextId++).toString(16).padStart(12, "0");
    return `00000000-0000-4000-8000-${n}`;
  }

  private now(): string {
    return new Date().toISOString().replace(/\.\d{3}Z$/, "Z");
  }

  private required<T>(args: Record<string, unknown>, command: string, key: string): T {
    if (!(key in args)) throw new CommandError(`command ${command} missing required key ${key}`);
    return args[key] as T;
  }

  private notFound(en: string, zh: string): never {
    throw new CommandError(this.text(`Could not find ${en}.`, `找不到${zh}`));
  }

  private changed(what: string): void {
    this.emit("quorvane://data-changed", what);
  }

  private take(id: string): Take {
    const take = this.model.takes.find((t) => t.id === id);
    if (!take) this.notFound("that take", "这条记录");
    return take;
  }

  private folder(id: string): Folder {
    const folder = this.model.folders.find((f) => f.id === id);
    if (!folder) this.notFound("that category", "这个分类");
    return folder;
  }

  private folderJson(folder: Folder): Folder {
    return {
      ...folder,
      folderCount: this.model.folders.filter((f) => f.parentId === folder.id).length,
      takeCount: this.model.takes.filter((t) => t.folderId === folder.id).length,
    };
  }

  private sortedFolders(list: Folder[]): Folder[] {
    return [...list].sort((a, b) => a.position - b.position || a.name.localeCompare(b.name)).map((f) => this.folderJson(f));
  }

  private folderName(name: string): string {
    const trimmed = name.trim();
    return trimmed.length > 0 ? trimmed : this.text("New category", "新分类");
  }

  private isBelow(candidate: string | null, ancestor: string): boolean {
    let at = candidate;
    for (let depth = 0; at !== null && depth < 64; depth++) {
      if (at === ancestor) return true;
      at = this.model.folders.find((f) => f.id === at)?.parentId ?? null;
    }
    return at !== null;
  }

  private providerFromInput(input: Record<string, unknown>, base?: ProviderRecord): ProviderRecord {
    const now = this.now();
    return {
      id: base?.id ?? this.newId(),
      preset: String(input.preset),
      name: String(input.name),
      baseUrl: String(input.baseUrl),
      apiKey: String(input.apiKey),
      model: String(input.model).trim(),
      options: input.options ?? null,
      createdAt: base?.createdAt ?? now,
      updatedAt: now,
    };
  }

  private signedIn(): boolean {
    return this.model.providers.some((p) => p.preset === "quorvane" && p.apiKey !== "");
  }

  private requireSession(): void {
    if (!this.signedIn()) throw new CommandError(this.text("Please sign in first.", "请先登录"));
  }

  private setSession(token: string): void {
    this.model.providers = this.model.providers.map((p) => (p.preset === "quorvane" ? { ...p, apiKey: token } : p));
  }

  private readonly handlers: Record<string, Handler> = {
    // dictation
    start_dictation: () => {
      this.setStatus({ stage: "recording", message: null, code: null });
      return null;
    },
    stop_dictation: () => {
      this.setStatus({ stage: "transcribing", message: null, code: null });
      this.setStatus({ stage: "done", message: null, code: null });
      return null;
    },
    toggle_dictation: () => {
      if (this.model.status.stage === "recording") return this.handlers.stop_dictation({}, { command: "", args: {} });
      return this.handlers.start_dictation({}, { command: "", args: {} });
    },
    cancel_dictation: () => {
      this.setStatus({ stage: "idle", message: null, code: null });
      return null;
    },
    current_status: () => this.model.status,
    restate_error: (args, call) => {
      const text = this.required<string>(args, call.command, "text");
      const language = this.required<string>(args, call.command, "language");
      const known = this.model.wordings.find((wording) => wording.en === text || wording.zh === text);
      if (!known) return text;
      return language === "zh" ? known.zh : known.en;
    },

    // microphone
    audio_devices: () => this.model.devices,
    start_mic_check: () => null,
    stop_mic_check: (args) => new RawBytes(args.keep ? new Uint8Array(44) : new Uint8Array(0)),

    // permissions and keyboard
    accessibility_granted: () => this.model.accessibility,
    request_accessibility: () => this.model.accessibility,
    input_monitoring_missing: () => this.model.inputMonitoringMissing,
    request_input_monitoring: () => !this.model.inputMonitoringMissing,
    globe_key_taken: () => this.model.globeKeyTaken,
    shortcut_problems: (): ShortcutProblems => {
      const trouble = (text: string | null) => (text !== null && this.model.shortcutTrouble[text]) || null;
      return { main: trouble(this.model.settings.mainShortcut), cancel: trouble(this.model.settings.cancelShortcut) };
    },
    open_keyboard_settings: () => null,

    // takes and usage
    list_takes: (args) => {
      const limit = typeof args.limit === "number" ? args.limit : Number.MAX_SAFE_INTEGER;
      const search = typeof args.search === "string" ? args.search.trim() : "";
      let takes = [...this.model.takes].sort((a, b) => b.createdAt.localeCompare(a.createdAt));
      if (search) takes = takes.filter((t) => t.transcript.includes(search) || t.output.includes(search));
      else if (typeof args.folderId === "string") takes = takes.filter((t) => t.folderId === args.folderId);
      return takes.slice(0, limit);
    },
    move_take: (args, call) => {
      const take = this.take(this.required<string>(args, call.command, "id"));
      take.folderId = (args.folderId as string | null) ?? null;
      this.changed("takes");
      return take;
    },
    edit_take: (args, call) => {
      const take = this.take(this.required<string>(args, call.command, "id"));
      take.output = this.required<string>(args, call.command, "text");
      take.wordCount = take.output.split(/\s+/).filter(Boolean).length;
      this.changed("takes");
      return take;
    },
    delete_take: (args, call) => {
      const id = this.required<string>(args, call.command, "id");
      this.model.takes = this.model.takes.filter((t) => t.id !== id);
      delete this.model.recordings[id];
      this.changed("takes");
      return null;
    },
    delete_takes: (args, call) => {
      const ids = new Set(this.required<string[]>(args, call.command, "ids"));
      const before = this.model.takes.length;
      this.model.takes = this.model.takes.filter((t) => !ids.has(t.id));
      this.changed("takes");
      return before - this.model.takes.length;
    },
    takes_between: (args, call) => {
      const from = this.required<string>(args, call.command, "from");
      const to = this.required<string>(args, call.command, "to");
      return this.model.takes
        .filter((t) => t.createdAt >= from && t.createdAt < to)
        .sort((a, b) => b.createdAt.localeCompare(a.createdAt));
    },
    take_stats: () => {
      const ok = this.model.takes.filter((t) => t.status === "ok");
      const today = this.now().slice(0, 10);
      return {
        totalRuns: ok.length,
        totalWords: ok.reduce((sum, t) => sum + t.wordCount, 0),
        totalAudioMs: ok.reduce((sum, t) => sum + t.durationMs, 0),
        runsToday: ok.filter((t) => t.createdAt.startsWith(today)).length,
      };
    },
    recording_audio: (args, call) => {
      const take = this.take(this.required<string>(args, call.command, "id"));
      const bytes = this.model.recordings[take.id];
      if (!take.audioFile || !bytes) this.notFound("a recording for that take", "这条记录的录音");
      return new RawBytes(bytes);
    },
    retranscribe_take: (args, call) => {
      const take = this.take(this.required<string>(args, call.command, "id"));
      take.status = "ok";
      take.error = null;
      this.changed("history");
      return take;
    },
    usage_since: (args, call) => {
      const from = this.required<string>(args, call.command, "from");
      return this.model.usage.filter((u) => u.createdAt >= from).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
    },
    usage_days: (args, call) => {
      const bounds = this.required<string[]>(args, call.command, "bounds").map((text) => Date.parse(text));
      const detailFrom = (args.detailFrom as number | undefined) ?? 0;
      const detailTo = (args.detailTo as number | undefined) ?? 0;
      const records = this.model.usage
        .filter((u) => Date.parse(u.createdAt) >= bounds[0])
        // As the back end reads them: by time, records of the same time by their numbers.
        .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : a.words - b.words || a.durationMs - b.durationMs));
      const days = new Map<number, UsageDayTotals>();
      const recordWords = new Map<number, number[]>();
      let words = 0;
      for (const record of records) {
        words += record.words;
        const when = Date.parse(record.createdAt);
        const day = bounds.findIndex((bound, i) => i + 1 < bounds.length && when >= bound && when < bounds[i + 1]);
        if (day < 0) continue;
        const sum = days.get(day) ?? { day, words: 0, dictations: 0, durationMs: 0 };
        days.set(day, sum);
        sum.words += record.words;
        sum.dictations += 1;
        sum.durationMs += record.durationMs;
        if (day >= detailFrom && day < detailTo) (recordWords.get(day) ?? recordWords.set(day, []).get(day)!).push(record.words);
      }
      for (const [day, each] of recordWords) days.get(day)!.bars = barValues(each);
      return { words, days: [...days.values()].sort((a, b) => a.day - b.day) };
    },
    usage_months: () => [...new Set(this.model.usage.map((u) => u.createdAt.slice(0, 7)))].sort(),
    clear_usage: () => {
      this.model.usage = [];
      this.changed("history");
      return null;
    },

    // folders
    list_folders: (args) =>
      this.sortedFolders(this.model.folders.filter((f) => f.parentId === ((args.parent as string | null) ?? null))),
    all_folders: () => this.sortedFolders(this.model.folders),
    folder_path: (args) => {
      const path: Folder[] = [];
      let at = (args.id as string | null) ?? null;
      while (at !== null && path.length < 64) {
        const folder = this.model.folders.find((f) => f.id === at);
        if (!folder) break;
        path.unshift(this.folderJson(folder));
        at = folder.parentId;
      }
      return path;
    },
    create_folder: (args, call) => {
      const parent = (args.parent as string | null) ?? null;
      const siblings = this.model.folders.filter((f) => f.parentId === parent);
      const now = this.now();
      const folder: Folder = {
        id: this.newId(),
        parentId: parent,
        name: this.folderName(this.required<string>(args, call.command, "name")),
        position: siblings.length === 0 ? 0 : Math.max(...siblings.map((f) => f.position)) + 1,
        folderCount: 0,
        takeCount: 0,
        createdAt: now,
        updatedAt: now,
      };
      this.model.folders.push(folder);
      this.changed("folders");
      return this.folderJson(folder);
    },
    rename_folder: (args, call) => {
      const folder = this.folder(this.required<string>(args, call.command, "id"));
      folder.name = this.folderName(this.required<string>(args, call.command, "name"));
      folder.updatedAt = this.now();
      this.changed("folders");
      return this.folderJson(folder);
    },
    move_folder: (args, call) => {
      const folder = this.folder(this.required<string>(args, call.command, "id"));
      const parent = (args.parent as string | null) ?? null;
      if (parent !== null && this.isBelow(parent, folder.id)) {
        throw new CommandError(this.text("A category cannot be moved inside itself.", "不能把分类移到它自己里面"));
      }
      folder.parentId = parent;
      this.changed("folders");
      return this.folderJson(folder);
    },
    delete_folder: (args, call) => {
      const folder = this.folder(this.required<string>(args, call.command, "id"));
      const recursive = this.required<boolean>(args, call.command, "recursive");
      const json = this.folderJson(folder);
      if (!recursive && (json.folderCount > 0 || json.takeCount > 0)) {
        throw new CommandError(
          this.text(
            "That category is not empty. Confirm deleting it and everything inside.",
            "该分类不为空，确认后将删除分类及其中所有内容",
          ),
        );
      }
      const doomed = new Set(this.model.folders.filter((f) => this.isBelow(f.id, folder.id)).map((f) => f.id));
      this.model.folders = this.model.folders.filter((f) => !doomed.has(f.id));
      this.model.takes = this.model.takes.filter((t) => t.folderId === null || !doomed.has(t.folderId));
      this.changed("folders");
      if (this.model.settings.currentFolderId && doomed.has(this.model.settings.currentFolderId)) {
        this.model.settings = { ...this.model.settings, currentFolderId: null };
        this.changed("settings");
      }
      return null;
    },

    // shortcuts
    suspend_shortcuts: () => null,
    resume_shortcuts: () => null,
    single_key_from_window: () => null,

    // settings
    get_settings: () => this.model.settings,
    system_language: () => this.model.systemLanguage,
    save_settings: (args, call) => {
      const value = this.required<Partial<AppSettings>>(args, call.command, "value");
      this.model.settings = { ...defaultSettings, ...value };
      this.changed("settings");
      return this.model.settings;
    },
    retention_preview: () => ({ ...this.model.retentionPreview }),

    // providers
    provider_presets: () => presets(this.zh() ? "zh" : "en"),
    list_providers: () => [...this.model.providers].sort((a, b) => a.name.localeCompare(b.name)),
    create_provider: (args, call) => {
      const record = this.providerFromInput(this.required(args, call.command, "input"));
      this.model.providers.push(record);
      this.changed("providers");
      return record;
    },
    update_provider: (args, call) => {
      const id = this.required<string>(args, call.command, "id");
      const existing = this.model.providers.find((p) => p.id === id);
      if (!existing) this.notFound(`provider ${id}`, `服务 ${id}`);
      const record = this.providerFromInput(this.required(args, call.command, "input"), existing);
      this.model.providers = this.model.providers.map((p) => (p.id === id ? record : p));
      this.changed("providers");
      return record;
    },
    delete_provider: (args, call) => {
      const id = this.required<string>(args, call.command, "id");
      this.model.providers = this.model.providers.filter((p) => p.id !== id);
      this.changed("providers");
      return null;
    },
    check_provider: () => this.text("Connected.", "连接成功"),

    // account
    account_send_code: () => null,
    account_verify: (args, call) => {
      const identity = this.required<Record<string, string>>(args, call.command, "identity");
      const code = this.required<string>(args, call.command, "code");
      if (code !== "123456") throw new CommandError(this.text("That code is not right.", "验证码不正确"));
      this.setSession("session-token");
      this.model.account = this.model.account ?? sampleAccount({ phone: identity.phone ?? null, email: identity.email ?? null });
      this.changed("account");
      return null;
    },
    account_link_code: () => {
      this.requireSession();
      return null;
    },
    account_link_verify: (args, call) => {
      this.requireSession();
      const identity = this.required<Record<string, string>>(args, call.command, "identity");
      if (this.model.account) this.model.account = { ...this.model.account, ...identity };
      this.changed("account");
      return null;
    },
    account_remove_identity: (args, call) => {
      this.requireSession();
      const email = this.required<boolean>(args, call.command, "email");
      if (this.model.account) this.model.account = { ...this.model.account, [email ? "email" : "phone"]: null };
      this.changed("account");
      return null;
    },
    account_sign_out: () => {
      this.setSession("");
      this.changed("account");
      return null;
    },
    account_delete: () => {
      this.requireSession();
      this.setSession("");
      this.model.account = null;
      this.changed("account");
      return null;
    },
    account_status: () => (this.signedIn() ? this.model.account : null),
    account_plans: () => this.model.catalogue,
    account_quote: (args, call) => {
      this.requireSession();
      const order = this.required<Record<string, unknown>>(args, call.command, "order");
      return { amount_fen: this.price(order), credit_fen: 0, starts: "today", starts_at: this.now(), ends_at: this.now() };
    },
    account_create_order: (args, call) => {
      this.requireSession();
      const order = this.required<Record<string, unknown>>(args, call.command, "order");
      const created: PaymentOrder = {
        id: this.newId(),
        status: "pending",
        pay_url: "https://pay.quorvane.invalid/qr",
        amount_fen: this.price(order),
        plan_id: (order.plan_id as string | undefined) ?? null,
        cycle: (order.cycle as "monthly" | "yearly" | undefined) ?? null,
        packs: (order.packs as number | undefined) ?? null,
      };
      this.model.orders.push(created);
      return created;
    },
    account_order: (args, call) => {
      this.requireSession();
      const id = this.required<string>(args, call.command, "id");
      const order = this.model.orders.find((o) => o.id === id);
      if (!order) this.notFound("that order", "该订单");
      if (order.status === "paid") this.changed("account");
      return order;
    },

    // clipboard and files
    copy_text: (args, call) => {
      this.model.clipboard = this.required<string>(args, call.command, "text");
      return null;
    },
    copy_image: (_args, call) => {
      if (!call.bytes) throw new CommandError("expected the image as raw bytes");
      this.model.clipboard = call.bytes;
      return null;
    },
    save_image: (_args, call) => {
      if (!call.bytes) throw new CommandError("expected the image as raw bytes");
      if (!/^\d{4}-\d{2}$/.test(call.headers?.month ?? "")) throw new CommandError("expected the month as YYYY-MM");
      return null;
    },

    // windows and updates
    show_main_window: () => null,
    hide_main_window: () => null,
    app_version: () => this.model.version,
    check_update: () => (this.model.pendingUpdate ? { state: "ready", version: this.model.pendingUpdate } : { state: "upToDate" }),
    install_update: () => {
      throw new CommandError(this.text("Check for updates again.", "请重新检查更新"));
    },
    pending_update: () => this.model.pendingUpdate,
    restart_to_update: () => null,
  };

  private price(order: Record<string, unknown>): number {
    if (order.kind === "topup") return (this.model.catalogue.topup?.price_fen ?? 0) * Number(order.packs ?? 1);
    const plan = this.model.catalogue.plans.find((p) => p.id === order.plan_id);
    if (!plan) throw new CommandError(this.text("That plan is not on sale.", "该套餐暂不可购买"));
    return order.cycle === "yearly" ? plan.yearly_price_fen : plan.monthly_price_fen;
  }

  /** Changes the run status as the back end does: stored, then sent to both windows. */
  setStatus(status: Status): void {
    this.model.status = status;
    this.emit("quorvane://status", status);
  }
}
