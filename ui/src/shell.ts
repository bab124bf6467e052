// The only file of the page that knows the native bridge.
//
// The back end injects `window.__QUORVANE__` into the top frame of each of its two windows before
// any page script runs (tests inject a fake with the same shape). Commands travel as same-origin POST
// requests made by the bridge; events arrive through `listen`.

export type WindowLabel = "main" | "overlay";

export interface BridgeRequest {
  /** A JSON object keyed by the command's camelCase argument names. */
  json?: unknown;
  /** Raw request body, sent instead of JSON (with `headers`). */
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

export interface BridgeResponse {
  /** false when the command failed: `body` then holds the JSON string of the error's text. */
  ok: boolean;
  contentType: string;
  body: ArrayBuffer;
}

export interface QuorvaneBridge {
  label: WindowLabel;
  /** false in a build that never updates itself (made without an update key); absent counts as true. */
  updatesItself?: boolean;
  invoke(command: string, request: BridgeRequest): Promise<BridgeResponse>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
  /** How many listeners are registered now (read by the measuring mode). */
  listening?(): number;
  openUrl(url: string): Promise<void>;
  startDragging(): void;
  toggleMaximize(): void;
}

declare global {
  interface Window {
    __QUORVANE__?: QuorvaneBridge;
  }
}

function bridge(): QuorvaneBridge {
  const b = window.__QUORVANE__;
  if (!b) throw new Error("the native bridge is not available");
  return b;
}

const decoder = new TextDecoder();

function parseJson(body: ArrayBuffer): unknown {
  const text = decoder.decode(body);
  return text.length === 0 ? null : JSON.parse(text);
}

async function call(command: string, request: BridgeRequest): Promise<BridgeResponse> {
  const response = await bridge().invoke(command, request);
  if (!response.ok) {
    // A failed command answers the JSON string of its error's text, in the interface language.
    // Any other answer is no text for the user: it fails as an Error, which the page words itself.
    let reason: unknown;
    try {
      reason = parseJson(response.body);
    } catch {
      reason = undefined;
    }
    if (typeof reason === "string") throw reason;
    throw new Error(`${command} failed with an answer that is not an error text: ${decoder.decode(response.body)}`);
  }
  return response;
}

/** Calls a command with JSON arguments and answers its JSON result. Rejects with the error's text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await call(command, { json: args });
  return parseJson(response.body) as T;
}

/** Calls a command whose answer is raw bytes. */
export async function invokeBytes(command: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const response = await call(command, { json: args });
  return new Uint8Array(response.body);
}

/** Calls a command that takes a raw request body and headers, and answers JSON. */
export async function invokeWithBody<T>(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  const response = await call(command, { bytes, headers });
  return parseJson(response.body) as T;
}

export type UnlistenFn = () => void;

/** Listens to a back-end event; the returned function stops listening. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const b = bridge();
  const id = b.listen(event, (payload) => handler(payload as T));
  return () => b.unlisten(id);
}

export function windowLabel(): WindowLabel {
  return bridge().label;
}

/** Whether this build checks for and installs updates by itself (known without asking the back end). */
export function updatesItself(): boolean {
  return window.__QUORVANE__?.updatesItself !== false;
}

/** Opens an https address in the system's browser; anything else is refused. */
export async function openUrl(url: string): Promise<void> {
  if (!/^https:\/\//i.test(url)) throw new Error(`only https addresses can be opened: ${url}`);
  await bridge().openUrl(url);
}

export function startDragging(): void {
  bridge().startDragging();
}

export function toggleMaximize(): void {
  bridge().toggleMaximize();
}
