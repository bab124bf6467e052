// The app itself under WebKitGTK's WebDriver: WebKitWebDriver starts the built program with
// --automation, and the session drives the page in the app's own web views (the main window's, and
// the overlay's as a second window handle). Each test file runs in a private desktop of its own
// (tests/env/isolate.sh: Xvfb, D-Bus with a keyring, PulseAudio, a fresh home), so the data seeded
// here is the only data the app sees.
//
// A new test: a file ui/webview/<name>.webview.ts (CMake picks it up as CTest test webview_<name> on
// the next configure). In it, `App.start({ settings, sql })` seeds the database and starts the app
// (once per file in beforeAll, or per test), `onFailureShowApp(() => app)` keeps pictures of the
// windows and the log's end for failures, `app.inMain()` / `app.inOverlay()` switch between the two
// views, and `app.quit()` ends it in afterAll. Find controls by the page's own texts (`Messages` from
// "@/lib/i18n", `button(driver, name)`), wait for what the page shows (`waitForPage`, or
// `executeAsyncScript` on a promise the test installed in the page), never for a time. A hidden
// window (the overlay between runs) draws no frames and takes no pictures; what a window shows on
// the screen the moment it maps is read from the X display (`watchWindowColours`).
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer, type Server } from "node:http";
import { createServer as createNetServer, type AddressInfo } from "node:net";
import { basename, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, until, WebDriver, type WebElement } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http";
import { beforeEach } from "vitest";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
const repoDir = resolve(uiDir, "..");

/** Every wait of the tier: the machine may be busy with compilers and other suites. */
export const patience = 45_000;

const identifier = "com.quorvane.quorvane";

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the webview tests through ctest (ctest -L webview)`);
  return value;
}

export function dataDir(): string {
  return join(required("XDG_DATA_HOME"), identifier);
}

export function logFile(): string {
  return join(required("XDG_STATE_HOME"), identifier, "Quorvane.log");
}

function sqlText(value: string | null): string {
  return value === null ? "NULL" : `'${value.replaceAll("'", "''")}'`;
}

/** What a test puts into the app's database before the app starts. */
export interface Seed {
  /** Settings over the defaults (camelCase keys, as the page sees them). The tour is done unless said. */
  settings?: Record<string, unknown>;
  /** Further statements, run after the tables exist. */
  sql?: string;
}

/** Writes the database the app will open: the app's own migrations, then the seed. */
export function seedDatabase(seed: Seed = {}): void {
  const dir = dataDir();
  mkdirSync(dir, { recursive: true });
  const migrations = join(repoDir, "migrations");
  const schema = readdirSync(migrations)
    .filter((name) => name.endsWith(".sql"))
    .sort()
    .map((name) => readFileSync(join(migrations, name), "utf8"))
    .join("\n");
  const settings = JSON.stringify({ tourDone: true, ...seed.settings });
  const script = `${schema}\nINSERT OR REPLACE INTO settings (key, value) VALUES ('app', ${sqlText(settings)});\n${seed.sql ?? ""}\n`;
  execFileSync("sqlite3", ["-bail", join(dir, "quorvane.sqlite3")], { input: script });
}

export function nowText(offsetMs = 0): string {
  return new Date(Date.now() + offsetMs).toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** A provider row for a speech server of the test's own on the loopback address. */
export function localProviderSql(id: string, baseUrl: string): string {
  const now = nowText();
  return `INSERT OR REPLACE INTO providers (id, preset, name, base_url, api_key, model, options, created_at, updated_at)
          VALUES (${sqlText(id)}, 'whisper-cpp', 'Test server', ${sqlText(baseUrl)}, '', 'local', '{}', '${now}', '${now}');`;
}

function freePort(): Promise<number> {
  return new Promise((ready, fail) => {
    const server = createNetServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => ready(port));
    });
  });
}

async function driverAnswers(url: string): Promise<boolean> {
  try {
    const response = await fetch(`${url}/status`);
    return response.ok;
  } catch {
    return false;
  }
}

function appBinary(): string {
  const candidates = [process.env.QV_APP, join(repoDir, "build/src/quorvane")].filter((p): p is string => !!p);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error("the app is not built: run scripts/build.sh (or set QV_APP)");
  return found;
}

async function startDriver(): Promise<{ url: string; process: ChildProcess; output: string[] }> {
  const output: string[] = [];
  // Another process may take a port between the probe and the driver's bind: try a few.
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout?.on("data", (chunk) => output.push(String(chunk)));
    child.stderr?.on("data", (chunk) => output.push(String(chunk)));
    const url = `http://127.0.0.1:${port}`;
    const exited = new Promise<void>((done) => child.once("exit", () => done()));
    const deadline = Date.now() + patience;
    let up = false;
    let gone = false;
    void exited.then(() => (gone = true));
    while (!gone && Date.now() < deadline) {
      if (await driverAnswers(url)) {
        up = true;
        break;
      }
      await new Promise<void>((next) => setTimeout(next, 50));
    }
    if (up) return { url, process: child, output };
    child.kill();
  }
  throw new Error(`WebKitWebDriver did not start (scripts/setup.sh installs webkit2gtk-driver): ${output.join("")}`);
}

/** The running app and its WebDriver session. */
export class App {
  private constructor(
    readonly driver: WebDriver,
    private readonly driverProcess: ChildProcess,
    /** The window handles of the two views. */
    readonly main: string,
    readonly overlay: string,
  ) {}

  static async start(seed: Seed = {}): Promise<App> {
    seedDatabase(seed);
    // The driver finds the app's inspector a port by asking for a free one, and another process can
    // take it before the app binds it: that app runs without its inspector, and the session waits for
    // it for good. Such a start is ended as soon as the app says so, and made again.
    for (let attempt = 1; ; attempt++) {
      const driver = await startDriver();
      // Each step waits on the driver, and a step the driver never answers would hold the test until
      // its hook's time limit, with nothing said: the start as a whole has a limit, and names its step.
      let step = "starting the app through the driver";
      const portTaken = inspectorPortTaken(driver.process);
      try {
        return await within(
          Promise.race([App.connect(driver, (now) => (step = now)), portTaken.said]),
          3 * patience,
          () => `whole start of the app (it is stuck ${step})`,
        );
      } catch (error) {
        for (const pid of processTree(driver.process.pid).reverse()) killQuietly(pid);
        driver.process.kill();
        if (error instanceof InspectorPortTaken && attempt < 3) continue;
        throw new Error(`${String(error)}\n${driver.output.join("")}\n${tail(logFile())}`);
      } finally {
        portTaken.stop();
      }
    }
  }

  private static async connect(driver: { url: string; process: ChildProcess }, doing: (step: string) => void): Promise<App> {
    // No browserName: WebKitWebDriver's own name for the browser is not the app's. The driver passes
    // no flag of its own (only the inspector's address in the environment), so the app is told here
    // that it runs under automation.
    const capabilities = new Capabilities({ "webkitgtk:browserOptions": { binary: appBinary(), args: ["--automation"] } });
    const session = WebDriver.createSession(new Executor(new HttpClient(driver.url)), capabilities);
    await session.getSession();
    // A session whose inspector is another program's (one that took the port first) drives that
    // program, not the app this driver started.
    doing("checking that the session is the app's own");
    if (!ownsInspectorPort(driver.process)) throw new InspectorPortTaken("the session's inspector is not the app's");
    doing("setting the session's time limits");
    await session.manage().setTimeouts({ script: patience, pageLoad: patience, implicit: 0 });
    doing("asking for the windows");
    const handles = await session.getAllWindowHandles();
    let main: string | undefined;
    let overlay: string | undefined;
    // The bridge names each view's window.
    for (const handle of handles) {
      doing(`switching to the window ${handle}`);
      await session.switchTo().window(handle);
      doing(`waiting for the bridge in the window ${handle}`);
      const label = await waitForPage<string>(session, "return window.__QUORVANE__ ? window.__QUORVANE__.label : null", "the bridge in a window's page");
      if (label === "main") main = handle;
      if (label === "overlay") overlay = handle;
    }
    if (!main || !overlay) throw new Error(`expected the main and overlay views, got ${handles.length} window(s)`);
    const app = new App(session, driver.process, main, overlay);
    doing("switching to the main window");
    await app.inMain();
    return app;
  }

  async inMain(): Promise<WebDriver> {
    await this.driver.switchTo().window(this.main);
    return this.driver;
  }

  async inOverlay(): Promise<WebDriver> {
    await this.driver.switchTo().window(this.overlay);
    return this.driver;
  }

  /** Waits until the main window's page has loaded its store and drawn its views. */
  async mainReady(): Promise<void> {
    const driver = await this.inMain();
    await waitForPage(driver, "return !!document.querySelector('[data-window=main] nav')", "the main window's views");
  }

  /** Saves a picture of each view under the build tree and answers the paths. */
  async screenshots(name: string): Promise<string[]> {
    const dir = process.env.QV_WEBVIEW_ARTIFACTS ?? join(repoDir, "build/tests/webview/artifacts");
    mkdirSync(dir, { recursive: true });
    const saved: string[] = [];
    const current = await this.driver.getWindowHandle().catch(() => this.main);
    for (const [label, handle] of [
      ["main", this.main],
      ["overlay", this.overlay],
    ] as const) {
      const ask = <T>(script: string, what: string) => within(this.driver.executeScript<T>(script), 10_000, what);
      try {
        await within(this.driver.switchTo().window(handle), 10_000, `the switch to ${label}`);
        // A hidden window paints nothing, and WebKit would wait for its picture forever.
        if ((await ask<string>("return document.visibilityState", "its visibility")) !== "visible") {
          saved.push(`(no picture of ${label}: its window is hidden)`);
          continue;
        }
        // What the page holds, for when its picture does not come.
        const text = await ask<string>("return document.body.innerText.replace(/\\s+/g, ' ').slice(0, 400)", "its text");
        saved.push(`(${label} says: ${text})`);
        // WebKit takes the picture with the view's next frame, and a page at rest draws none: a dot
        // that nothing shows changes for a few seconds so that frames come.
        await ask(
          `const dot = document.createElement("div");
          dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0";
          document.body.append(dot);
          let ticks = 0;
          const poke = setInterval(() => {
            dot.style.opacity = ticks % 2 ? "0" : "0.01";
            if (++ticks > 50) { clearInterval(poke); dot.remove(); }
          }, 100);`,
          "the dot",
        );
        // A window that was never shown may call itself visible and still never draw.
        const picture = await within(this.driver.takeScreenshot(), 10_000, "a picture");
        const path = join(dir, `${name}-${label}.png`);
        writeFileSync(path, Buffer.from(picture, "base64"));
        saved.push(path);
      } catch (error) {
        saved.push(`(no picture of ${label}: ${String(error)})`);
      }
    }
    await this.driver.switchTo().window(current).catch(() => {});
    return saved;
  }

  /** The app's process and every process under it (its web and network processes). */
  processIds(): number[] {
    return processTree(this.driverProcess.pid);
  }

  /** Ends the session and the driver; the app ends with the test's private display. */
  async quit(): Promise<void> {
    try {
      await this.driver.quit();
    } catch {
      // Closing the session closes its windows, and the main window only hides: the driver then
      // reports a window it cannot find. The session is gone all the same.
    } finally {
      this.driverProcess.kill();
    }
  }
}

/** Every process under `root` (not itself), parents before their children. */
function processTree(root: number | undefined): number[] {
  const children = (pid: number): number[] => {
    const tasks = `/proc/${pid}/task`;
    if (!existsSync(tasks)) return [];
    return readdirSync(tasks).flatMap((task) => {
      try {
        return readFileSync(`${tasks}/${task}/children`, "utf8").split(/\s+/).filter(Boolean).map(Number);
      } catch {
        return [];
      }
    });
  };
  // The driver started the app; everything under the driver is the app's.
  const found: number[] = [];
  const queue = root ? children(root) : [];
  while (queue.length > 0) {
    const pid = queue.shift()!;
    found.push(pid);
    queue.push(...children(pid));
  }
  return found;
}

function killQuietly(pid: number): void {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // Already gone.
  }
}

class InspectorPortTaken extends Error {}

/**
 * Whether the app under `driver` listens on the inspector's port the driver gave it: the port is in its
 * environment, and the listening socket on it among its open files. Once a session has begun, the app
 * that listens there is the one the session drives.
 */
function ownsInspectorPort(driver: ChildProcess): boolean {
  const app = processTree(driver.pid)[0];
  if (!app) return false;
  let address: string | undefined;
  try {
    address = readFileSync(`/proc/${app}/environ`, "latin1")
      .split("\0")
      .find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER="));
  } catch {
    return false;
  }
  const port = Number(address?.split(":").pop());
  if (!Number.isInteger(port) || port <= 0) return false;
  // /proc/net/tcp: "sl local_address rem_address st ... inode"; addresses in hex, 0A is LISTEN.
  const hexPort = port.toString(16).toUpperCase().padStart(4, "0");
  const inodes = new Set<string>();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    if (!existsSync(table)) continue;
    for (const line of readFileSync(table, "utf8").split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[1].endsWith(`:${hexPort}`) && fields[3] === "0A") inodes.add(fields[9]);
    }
  }
  try {
    return readdirSync(`/proc/${app}/fd`).some((fd) => {
      try {
        const target = readlinkSync(`/proc/${app}/fd/${fd}`);
        return target.startsWith("socket:[") && inodes.has(target.slice(8, -1));
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

/** Fails once the app, started by the driver, says its inspector could not have its port. */
function inspectorPortTaken(driver: ChildProcess): { said: Promise<never>; stop: () => void } {
  let seen = "";
  let fail: (error: Error) => void = () => {};
  const said = new Promise<never>((_, reject) => (fail = reject));
  const listen = (chunk: unknown) => {
    // Only the end of what came before is kept: the message may arrive cut across two chunks.
    seen = (seen + String(chunk)).slice(-4096);
    if (/Failed to start remote inspector server/.test(seen)) fail(new InspectorPortTaken("the app's inspector could not have its port"));
  };
  driver.stdout?.on("data", listen);
  driver.stderr?.on("data", listen);
  said.catch(() => {});
  return {
    said,
    stop: () => {
      driver.stdout?.off("data", listen);
      driver.stderr?.off("data", listen);
    },
  };
}

function tail(path: string, lines = 40): string {
  if (!existsSync(path)) return `(no log at ${path})`;
  return readFileSync(path, "utf8").split("\n").slice(-lines).join("\n");
}

/**
 * For a test file's app: on each failed test, pictures of both views and the end of the app's log.
 * Call once at the top of the file with a function that answers the app (or null before it runs).
 */
export function onFailureShowApp(current: () => App | null): void {
  beforeEach(({ task, onTestFailed }) => {
    onTestFailed(async () => {
      const app = current();
      if (!app) return;
      const name = `${basename(task.file?.name ?? "webview").replace(/\.webview\.ts$/, "")}-${task.name.replace(/[^\w-]+/g, "_")}`;
      const paths = await app.screenshots(name);
      console.error(`screenshots of the failed test:\n  ${paths.join("\n  ")}\napp log (end):\n${tail(logFile())}`);
    });
  });
}

function xpathLiteral(text: string): string {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.replaceAll("'", `', "'", '`)}')`;
}

/** A button named `name` (its accessible label or its text), once it is shown. */
export async function button(driver: WebDriver, name: string): Promise<WebElement> {
  const literal = xpathLiteral(name);
  const locator = By.xpath(`//button[@aria-label=${literal} or normalize-space(.)=${literal}]`);
  const element = await driver.wait(until.elementLocated(locator), patience, `no button "${name}"`);
  await driver.wait(until.elementIsVisible(element), patience, `the button "${name}" never showed`);
  return element;
}

/** Waits until the page's script answers a truthy value, and answers it. */
export function waitForPage<T>(driver: WebDriver, script: string, what: string): Promise<T> {
  // The driver's wait ends only between answers: a script the page never answers needs a limit of its own.
  const waited = driver.wait(() => driver.executeScript<T>(script), patience, `waited in vain for ${what}`) as Promise<T>;
  return within(waited, patience + 15_000, `an answer of the page while waiting for ${what}`);
}

/** `promise`, or a failure naming `what` once `ms` have passed without its answer. */
async function within<T>(promise: Promise<T>, ms: number, what: string | (() => string)): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`no ${typeof what === "string" ? what : what()} came within ${ms / 1000} s`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** The texts of the toasts on show (error toasts only when `errors`). */
export function toastTexts(driver: WebDriver, errors = false): Promise<string[]> {
  const selector = errors ? "[data-sonner-toast][data-type=error]" : "[data-sonner-toast]";
  return driver.executeScript<string[]>(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((toast) => toast.textContent.trim())`,
  );
}

/** One request a test's server heard: its address and its Authorization header. */
export interface Heard {
  url: string;
  authorization: string | null;
}

/** A server on the loopback address that notes every request it hears and answers each with `body`. */
export async function listeningServer(
  contentType: string,
  body: string,
): Promise<{ port: number; heard: Heard[]; close: () => Promise<void> }> {
  const heard: Heard[] = [];
  const server: Server = createHttpServer((request, response) => {
    heard.push({ url: request.url ?? "", authorization: request.headers.authorization ?? null });
    request.resume();
    request.on("end", () => {
      response.writeHead(200, { "Content-Type": contentType });
      response.end(body);
    });
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", () => ready()));
  return {
    port: (server.address() as AddressInfo).port,
    heard,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

/** A speech server on the loopback address that refuses every transcription. */
export async function refusingSpeechServer(): Promise<{ baseUrl: string; requests: () => number; close: () => Promise<void> }> {
  let requests = 0;
  const server: Server = createHttpServer((request, response) => {
    request.resume();
    request.on("end", () => {
      requests++;
      response.writeHead(500, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ error: { message: "the model is not loaded" } }));
    });
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", () => ready()));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests: () => requests,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

/**
 * One dictation from the Start view's Try button: starts it, lets it record for a second of the
 * microphone's tone (the badge counts to 0:01), and stops it. Answers once the stop was asked for.
 */
export async function dictateFromStart(driver: WebDriver): Promise<void> {
  const tryButton = await driver.wait(until.elementLocated(By.css("[data-tour=try]")), patience, "no Try button");
  await driver.wait(until.elementIsEnabled(tryButton), patience, "the Try button stayed disabled");
  await tryButton.click();
  await waitForPage(
    driver,
    `const badge = document.querySelector("[data-tour=try][data-stage=recording] [data-slot=meter-badge]");
     return !!badge && /^\\d+:\\d\\d$/.test(badge.textContent) && badge.textContent !== "0:00";`,
    "a second of recording",
  );
  await tryButton.click();
}

/** One colour a window showed at a pixel, and when (ms after its window mapped). */
export interface ShownColour {
  ms: number;
  rgb: string;
}

/**
 * Watches what the top-level window with the X role `role` shows at its pixel (x, y) from the moment
 * it next maps, as fast as the X server answers (tests/webview/window_frames.cpp): answers once it
 * watches; `mapped` settles when the window maps, `shown()` answers the colours shown so far, in
 * order, and `stop()` ends the watch and answers them all.
 */
export async function watchWindowColours(
  role: string,
  x: number,
  y: number,
): Promise<{ mapped: Promise<void>; shown: () => ShownColour[]; stop: () => Promise<ShownColour[]> }> {
  const program = required("QV_WINDOW_FRAMES");
  const child = spawn(program, [role, String(x), String(y)], { stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  let onLine = () => {};
  child.stdout!.on("data", (chunk) => {
    text += String(chunk);
    onLine();
  });
  const exited = new Promise<number | null>((done) => {
    child.once("exit", (code) => done(code));
    child.once("error", (error) => {
      text += `\n${String(error)}`;
      done(null);
    });
  });
  const seen = (line: string) =>
    new Promise<void>((ready, fail) => {
      const timer = setTimeout(() => fail(new Error(`window_frames never printed "${line}": ${text}`)), patience);
      const check = () => {
        if (text.split("\n").includes(line)) {
          clearTimeout(timer);
          ready();
        }
      };
      onLine = check;
      check();
      void exited.then(() => {
        clearTimeout(timer);
        if (!text.split("\n").includes(line)) fail(new Error(`window_frames ended before "${line}": ${text}`));
      });
    });
  await seen("ready");
  const mapped = seen("mapped");
  mapped.catch(() => {});
  const shown = () =>
    text
      .split("\n")
      .map((line) => /^([\d.]+) ([0-9a-f]{6})$/.exec(line))
      .filter((match): match is RegExpExecArray => !!match)
      .map((match) => ({ ms: Number(match[1]), rgb: match[2] }));
  return {
    mapped,
    shown,
    stop: async () => {
      child.stdin!.end();
      const code = await exited;
      if (code !== 0) throw new Error(`window_frames failed (${code}): ${text}`);
      return shown();
    },
  };
}
