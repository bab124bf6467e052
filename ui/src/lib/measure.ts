// The page's own timings for the benchmarks: only when the back end runs in its measuring mode (it then
// sets window.__QUORVANE_MEASURE__ and writes the page's console to its standard output). It walks
// the views a user would and prints "measure <step> <milliseconds>" for each; nothing in normal use
// turns it on.
import { storeHistoryLayout } from "@/history/layout";

declare global {
  interface Window {
    __QUORVANE_MEASURE__?: { visits: number; word: string; walk?: "visits" | "calendar-cold" };
  }
}

/** Object addresses made and let go since the walk began, counted by wrapping URL's own functions. */
const objectUrls = { made: 0, revoked: 0 };

function countObjectUrls(): void {
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    objectUrls.made++;
    return create(object);
  };
  URL.revokeObjectURL = (url) => {
    objectUrls.revoked++;
    revoke(url);
  };
}

/**
 * What the page holds after a visit: its elements, images and canvases, the portals and popups left
 * mounted, the native bridge's listeners, object addresses, and the JS heap where WebKit tells it.
 * Whether the script heap holds on to what it made shows in the collector's own log (page_bench
 * with QV_LOG_GC=1): the size left after each full collection.
 */
function held(visit: number): void {
  const memory = (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory;
  const figures = {
    visit,
    elements: document.getElementsByTagName("*").length,
    images: document.images.length,
    canvases: document.getElementsByTagName("canvas").length,
    portals: document.querySelectorAll("[data-radix-portal], [data-radix-popper-content-wrapper]").length,
    bodyChildren: document.body.children.length,
    listeners: window.__QUORVANE__?.listening?.() ?? -1,
    urlsMade: objectUrls.made,
    urlsRevoked: objectUrls.revoked,
    heapMiB: memory ? +(memory.usedJSHeapSize / 1048576).toFixed(1) : -1,
  };
  console.log(`measure held ${JSON.stringify(figures)}`);
}

const LIMIT_MS = 60_000;
/** How long the page rests before its memory is read, and stays still while it is. */
const REST_MS = 8_000;
const HOLD_MS = 2_000;

function frame(): Promise<number> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
}

/** The time of the first frame drawn after `ready()` holds, checked once per frame. */
async function drawnWhen(step: string, ready: () => boolean): Promise<number> {
  const start = performance.now();
  while (!ready()) {
    if (performance.now() - start > LIMIT_MS) throw new Error(step);
    await frame();
  }
  return frame();
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Frames in a row in which nothing may change for the page to count as still. */
const QUIET_FRAMES = 2;
/**
 * How long the page then stays still before the idle reading: the script collector is done with what
 * the last change let go within it. The benchmark then waits, for the bare page as for this one, until
 * the engine's helper threads have ended (about 10 s after their last work).
 */
const STILL_MS = 3_000;
/** How long the page may take to come to rest before the idle reading starts anyway. */
const SETTLE_LIMIT_MS = 20_000;

/**
 * Waits until the page is still: no animation or transition runs, the document has not changed for
 * QUIET_FRAMES frames in a row, and neither has happened in the STILL_MS after. A page that does
 * not come to rest within SETTLE_LIMIT_MS is read as it is, after a line that says what still moves
 * ("measure unsettled <animations> <changes>"). The bare page waits the same way.
 */
async function settled(): Promise<void> {
  let changes = 0;
  const observer = new MutationObserver((records) => (changes += records.length));
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const start = performance.now();
  const moving = () => document.getAnimations().length > 0;
  let quiet = 0;
  for (;;) {
    if (performance.now() - start > SETTLE_LIMIT_MS) {
      console.log(`measure unsettled ${document.getAnimations().length} ${changes}`);
      break;
    }
    const before = changes;
    await frame();
    if (changes !== before || moving()) quiet = 0;
    else if (++quiet >= QUIET_FRAMES) {
      await pause(STILL_MS);
      if (changes === before && !moving()) break;
      quiet = 0;
    }
  }
  observer.disconnect();
}

/** Rests, then says so and stays still a little longer, so the benchmark reads memory at rest. */
async function rest(moment: string): Promise<void> {
  await pause(REST_MS);
  console.log(`measure rested ${moment}`);
  await pause(HOLD_MS);
}

function report(step: string, ms: number): void {
  console.log(`measure ${step} ${ms.toFixed(1)}`);
}

/**
 * The page's steps to its first drawn view, in milliseconds since its navigation began: the marks the
 * page sets on its way ("page-<step>": its script running, its window's root loaded, the store loaded,
 * its first frame), and the frame that showed the view.
 */
function reportSteps(drawn: number): void {
  const steps: Record<string, number> = {};
  for (const mark of performance.getEntriesByType("mark")) if (mark.name.startsWith("page-")) steps[mark.name.slice(5)] = Math.round(mark.startTime);
  steps.drawn = Math.round(drawn);
  console.log(`measure page-steps ${JSON.stringify(steps)}`);
}

function find<T extends Element>(selector: string): T | null {
  return document.querySelector<T>(selector);
}

function typeInto(input: HTMLInputElement, text: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

/**
 * Waits for a key typed into `input` through the X server: the benchmark types one once it reads
 * "measure key-ready". Prints the wall-clock time of the frame that shows it ("measure key-painted"),
 * which the benchmark sets against the time it sent the key.
 */
async function typedThroughX(input: HTMLInputElement): Promise<void> {
  const typed = new Promise<void>((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error("key")), LIMIT_MS);
    input.addEventListener(
      "input",
      () => {
        clearTimeout(limit);
        resolve();
      },
      { once: true },
    );
  });
  console.log("measure key-ready");
  await typed;
  const end = await frame();
  console.log(`measure key-painted ${(performance.timeOrigin + end).toFixed(1)}`);
}

/**
 * Readies the idle reading: asks the benchmark for the window's keyboard focus ("measure idle-ready"),
 * waits until the page has it and has come to rest (`settled`), and says whether `input` holds the focus with a collapsed caret, the
 * state that blinks ("measure caret <focused> <selection start> <selection end>"): a field with its
 * text selected draws nothing, and the bare page's field is read in the same state.
 */
async function caretBlinking(input: HTMLInputElement): Promise<void> {
  console.log("measure idle-ready");
  await drawnWhen("focus", () => document.hasFocus());
  await settled();
  const focused = document.activeElement === input ? 1 : 0;
  console.log(`measure caret ${focused} ${input.selectionStart ?? -1} ${input.selectionEnd ?? -1}`);
}

/** The searches whose list_takes answers have arrived in full, seen on the bridge's requests. */
const searchesAnswered = new Set<string>();

/**
 * The commands asked for since `watchedSince` was set: when each answer began to arrive, when it was
 * read in full, and its size. The calendar's step reports them, to show where its time goes.
 */
interface CommandCall {
  command: string;
  sent: number;
  answered: number;
  read: number;
  bytes: number;
}
let watchedSince: number | null = null;
const commandCalls: CommandCall[] = [];

function watchSearches(): void {
  const send = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const sent = performance.now();
    const response = await send(input, init);
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const ipc = url.indexOf("/ipc/");
    if (watchedSince !== null && ipc >= 0) {
      const call: CommandCall = { command: decodeURIComponent(url.slice(ipc + 5)), sent, answered: performance.now(), read: 0, bytes: 0 };
      commandCalls.push(call);
      const readAll = response.arrayBuffer.bind(response);
      response.arrayBuffer = async () => {
        const body = await readAll();
        call.read = performance.now();
        call.bytes = body.byteLength;
        return body;
      };
    }
    if (!url.endsWith("/ipc/list_takes") || typeof init?.body !== "string") return response;
    let search: unknown;
    try {
      search = (JSON.parse(init.body) as { search?: unknown }).search;
    } catch {
      return response;
    }
    if (typeof search === "string") void response.clone().arrayBuffer().then(() => searchesAnswered.add(search));
    return response;
  };
}

function listShown(): boolean {
  return find("[data-slot=take-row]") !== null || find("[data-slot=history-page] p") !== null;
}

/** Whether the list shows the results of a search for `word` (not those of a part of it typed before). */
function resultsShown(word: string): boolean {
  if (!searchesAnswered.has(word)) return false;
  const rows = Array.from(document.querySelectorAll("[data-slot=take-row]"));
  if (rows.length === 0) return listShown();
  return rows.every((row) => row.textContent?.toLowerCase().includes(word.toLowerCase()));
}

/** Whether the month's calendar is drawn with its figures. */
function calendarShown(): boolean {
  return find("[data-slot=month-grid]") !== null && find("[data-level]") !== null && find("[data-slot=month-words]")?.textContent !== "0";
}

/**
 * The calendar's step from `click()` on, its time reported as `step` (for the first visit also where
 * its time went: the grid's first frame, and each command's answer, its first byte and its last, with
 * its size).
 */
/** Starts noting the commands asked for from now on, for `reportCommands`. */
function watchCommands(): number {
  const start = performance.now();
  watchedSince = start;
  commandCalls.length = 0;
  return start;
}

/**
 * Stops noting commands and reports each one asked for since `start` under `part`: when it was
 * sent, when its answer began to arrive and when it was read in full (from `start`), and its size.
 */
function reportCommands(part: string, start: number): void {
  watchedSince = null;
  for (const call of commandCalls) {
    report(`${part}-${call.command}-sent`, call.sent - start);
    report(`${part}-${call.command}-answered`, call.answered - start);
    if (call.read > 0) report(`${part}-${call.command}-read`, call.read - start);
    report(`${part}-${call.command}-kib`, call.bytes / 1024);
  }
}

async function calendarStep(step: string, click: () => void, details: boolean): Promise<void> {
  const start = watchCommands();
  click();
  // The first frame that shows the month grid, before or with its figures.
  let gridShown = 0;
  const end = await drawnWhen("calendar", () => {
    if (gridShown === 0 && find("[data-slot=month-grid]") !== null) gridShown = performance.now();
    return calendarShown();
  });
  if (!details) {
    watchedSince = null;
    return;
  }
  report(step, end - start);
  const part = step === "calendar-drawn" ? "calendar" : step;
  report(`${part}-grid-seen`, gridShown - start);
  reportCommands(part, start);
}

/**
 * History opened for the first time with its calendar layout kept from before, as a user who left it
 * there meets it after a start: the click on History to the month's figures drawn ("calendar-cold"),
 * nothing asked ahead. It waits first as the whole walk waits before its first visit, and leaves the
 * list layout kept for the next walk.
 */
async function calendarCold(): Promise<void> {
  storeHistoryLayout("calendar");
  await pause(REST_MS + HOLD_MS);
  await calendarStep("calendar-cold", () => find<HTMLButtonElement>("[data-tour=dock-history]")!.click(), true);
  find<HTMLButtonElement>("[data-slot=history-page] header button[aria-pressed]")!.click();
  await frame();
}

async function visit(word: string, first: boolean): Promise<void> {
  let start = watchCommands();
  find<HTMLButtonElement>("[data-tour=dock-history]")!.click();
  // The first frame that shows the view, before or with its rows.
  const pageShown = await drawnWhen("history", () => find("[data-slot=history-page]") !== null);
  if (find("[data-slot=history-page] header button[aria-pressed=true]") !== find("[data-slot=history-page] header button[aria-pressed]")) {
    find<HTMLButtonElement>("[data-slot=history-page] header button[aria-pressed]")!.click();
  }
  let end = await drawnWhen("history", listShown);
  if (first) {
    report("history-drawn", end - start);
    report("history-page-seen", pageShown - start);
    reportCommands("history", start);
  } else watchedSince = null;

  const search = find<HTMLInputElement>("[data-slot=history-page] input[type=search]")!;
  search.focus();
  // The first visit's first key comes through the X server, as a user's does; the later visits' are
  // set by script.
  if (first) await typedThroughX(search);
  else {
    typeInto(search, word.slice(0, 1));
    await frame();
  }
  searchesAnswered.clear();
  for (let i = 2; i <= word.length; i++) {
    typeInto(search, word.slice(0, i));
    await frame();
  }
  // The final results: those of the whole word (not of a part of it typed before), drawn.
  start = performance.now();
  end = await drawnWhen("search", () => resultsShown(word));
  if (first) report("search-results", end - start);
  typeInto(search, "");
  search.blur();

  const switches = document.querySelectorAll<HTMLButtonElement>("[data-slot=history-page] header button[aria-pressed]");
  await calendarStep("calendar-drawn", () => switches[1].click(), first);
  switches[0].click();
  find<HTMLButtonElement>("[data-tour=dock-start]")!.click();
  await frame();
}

/** Runs the walk when the measuring mode asks for it. */
export async function measureWhenAsked(): Promise<void> {
  const asked = window.__QUORVANE_MEASURE__;
  if (!asked) return;
  countObjectUrls();
  watchSearches();
  try {
    const drawn = await drawnWhen("start", () => find("[data-tour=dock-history]") !== null);
    report("start-drawn", drawn);
    reportSteps(drawn);
    if (asked.walk === "calendar-cold") {
      await calendarCold();
      console.log("measure done");
      return;
    }
    await rest("start");
    for (let n = 0; n < Math.max(1, asked.visits); n++) {
      await visit(asked.word, n === 0);
      // A sign of life between the silent visits, for a benchmark that waits a limited time per line.
      console.log(`measure visited ${n + 1}`);
      held(n + 1);
      if (n === 0) await rest("one-visit");
    }
    if (asked.visits > 1) await rest("all-visits");
    // Left on History with the word's results drawn and the word in the focused search box, for the
    // idle reading that follows.
    find<HTMLButtonElement>("[data-tour=dock-history]")!.click();
    await drawnWhen("idle", listShown);
    const search = find<HTMLInputElement>("[data-slot=history-page] input[type=search]")!;
    search.focus();
    searchesAnswered.clear();
    typeInto(search, asked.word);
    await drawnWhen("idle", () => resultsShown(asked.word));
    await caretBlinking(search);
    console.log("measure done");
  } catch (failure) {
    console.log(`measure failed ${failure instanceof Error ? failure.message : String(failure)}`);
  }
}
