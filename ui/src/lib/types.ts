// The documents the back end exchanges with the page. Keys are camelCase, except the maker's
// service documents, which pass through with the service's own snake_case keys.
import type { IdentityKind } from "./i18n";

export type ThemeSetting = "system" | "light" | "dark";
export type LanguageSetting = "system" | "zh" | "en";
export type RetentionPolicy = "off" | "week" | "month" | "forever";
export type Activation = "toggle" | "pushToTalk";

export interface AppSettings {
  theme: ThemeSetting;
  language: LanguageSetting | string;
  inputDevice: string | null;
  activation: Activation;
  mainShortcut: string;
  cancelShortcut: string | null;
  currentFolderId: string | null;
  defaultTranscriptionProviderId: string | null;
  showOverlay: boolean;
  historyRetention: RetentionPolicy;
  recordingRetention: RetentionPolicy;
  autoUpdate: boolean;
  polish: boolean;
  layout: boolean;
  tourDone: boolean;
  showShortcutHelp: boolean;
}

export type Stage = "idle" | "recording" | "transcribing" | "done" | "error";

export interface Status {
  stage: Stage;
  message: string | null;
  code: string | null;
}

/**
 * Why a shortcut of the settings does nothing: another application holds it, this computer cannot use
 * the text, or the desktop does not report the single key.
 */
export type ShortcutProblem = "taken" | "unusable" | "unwatched";

/** What the back end could not set up of the main shortcut and the cancel key (null: nothing wrong). */
export interface ShortcutProblems {
  main: ShortcutProblem | null;
  cancel: ShortcutProblem | null;
}

export interface Take {
  id: string;
  transcript: string;
  output: string;
  durationMs: number;
  latencyMs: number | null;
  wordCount: number;
  transcriptionModel: string | null;
  status: "ok" | "error";
  error: string | null;
  audioFile: string | null;
  folderId: string | null;
  peaks: string | null;
  createdAt: string;
}

export interface Folder {
  id: string;
  parentId: string | null;
  name: string;
  position: number;
  folderCount: number;
  takeCount: number;
  createdAt: string;
  updatedAt: string;
}

export interface ProviderRecord {
  id: string;
  preset: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  options: unknown;
  createdAt: string;
  updatedAt: string;
  /** Present when no keyring could be reached: `apiKey` is then empty and the saved key unknown. */
  keyUnavailable?: true;
}

export interface ProviderInput {
  preset: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  options?: unknown;
}

export interface Preset {
  id: string;
  label: string;
  baseUrl: string;
  defaultModel: string;
  models: string[];
  keyUrl: string;
  note: string;
  opus: boolean;
  needsKey: boolean;
}

export interface AudioDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface UsageRecord {
  createdAt: string;
  words: number;
  durationMs: number;
}

/** One day of `usage_days`: its index in the bounds sent and its sums; for the days asked in detail also its bars. */
export interface UsageDayTotals {
  day: number;
  words: number;
  dictations: number;
  durationMs: number;
  /** Only for the days asked for in detail: `barValues` of the day's records' words. */
  bars?: number[];
}

/** The answer of `usage_days`: the words of every record from the first bound on, and the active days. */
export interface UsageDays {
  words: number;
  days: UsageDayTotals[];
}

export interface RetentionPreview {
  takes: number;
  recordings: number;
}

export interface TakeStats {
  totalRuns: number;
  totalWords: number;
  totalAudioMs: number;
  runsToday: number;
}

export type UpdateCheck =
  | { state: "upToDate" }
  | { state: "development" }
  | { state: "available"; version: string }
  | { state: "ready"; version: string };

export type Identity = { phone: string } | { email: string };
export type { IdentityKind };

export interface AccountInfo {
  plan_id: string;
  plan_name: string;
  monthly_words: number | null;
  remaining_words: number | null;
  topup_words: number;
  period_end: string;
  plan_ends_at: string | null;
  next_plan_id: string | null;
  next_plan_name: string | null;
  next_plan_starts_at: string | null;
  phone: string | null;
  email: string | null;
}

export interface CataloguePlan {
  id: string;
  name: string;
  monthly_words: number | null;
  monthly_price_fen: number;
  yearly_price_fen: number;
}

export interface TopupOffer {
  words: number;
  price_fen: number;
  max_packs_per_order: number;
}

export interface PlanCatalogue {
  plans: CataloguePlan[];
  topup?: TopupOffer | null;
  free_monthly_words: number | null;
}

export type OrderRequest =
  | { kind: "plan"; plan_id: string; cycle: "monthly" | "yearly" }
  | { kind: "topup"; packs: number };

export interface PriceQuote {
  amount_fen: number;
  credit_fen: number;
  starts: string;
  starts_at: string;
  ends_at: string;
}

export interface PaymentOrder {
  id: string;
  status: string;
  pay_url: string | null;
  amount_fen: number;
  plan_id?: string | null;
  cycle?: "monthly" | "yearly" | null;
  packs?: number | null;
}

/** What "quorvane://data-changed" names. */
export type DataChange = "history" | "takes" | "folders" | "providers" | "account" | "settings" | "shortcuts";

/** What "quorvane://navigate" names: a view, or a dialog to open. */
export type NavigateTarget = "start" | "history" | "settings" | "sign-in" | "plans";
