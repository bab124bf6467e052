// Page script cannot take either view away from the app's page: a navigation to about:blank, to data:
// or to a server on the loopback address is refused before any request is made (the server hears
// nothing, not even the address with what it carries), and the page and its bridge go on answering.
import { readFileSync } from "node:fs";
import type { WebDriver } from "selenium-webdriver";
import { App, type Heard, listeningServer, logFile, onFailureShowApp, patience } from "./harness";

let app: App | null = null;
let server: Awaited<ReturnType<typeof listeningServer>> | null = null;
let port = 0;
let heard: Heard[] = [];
onFailureShowApp(() => app);

beforeAll(async () => {
  server = await listeningServer("text/html", "<html><body>elsewhere</body></html>");
  port = server.port;
  heard = server.heard;
  app = await App.start({ settings: { language: "en" } });
});

afterAll(async () => {
  await app?.quit();
  await server?.close();
});

function refusals(): number {
  return readFileSync(logFile(), "utf8").split("\n").filter((line) => line.includes("refused to load")).length;
}

/** Waits until the try was decided: refused (the log says so), heard by the server, or the page left. */
async function tryToLeave(driver: WebDriver, script: string): Promise<void> {
  const before = refusals();
  const heardBefore = heard.length;
  await driver.executeScript(script);
  const deadline = Date.now() + patience;
  while (refusals() === before && heard.length === heardBefore && Date.now() < deadline) {
    const left = await driver.executeScript<boolean>(`return !location.href.startsWith("quorvane://localhost/");`).catch(() => true);
    if (left) break;
    await new Promise<void>((next) => setTimeout(next, 50));
  }
}

test.each([
  ["main", "location = 'about:blank'"],
  ["main", "location.assign('data:text/html,<p>gone</p>')"],
  ["main", "location.href = 'http://127.0.0.1:PORT/away?key=sk-secret-1234'"],
  ["overlay", "location = 'about:blank'"],
  ["overlay", "location.href = 'http://127.0.0.1:PORT/away?key=sk-secret-1234'"],
] as const)("the %s view refuses %s before any request and keeps its page", async (view, script) => {
  await app!.mainReady();
  const driver = view === "main" ? await app!.inMain() : await app!.inOverlay();
  await tryToLeave(driver, script.replace("PORT", String(port)));

  expect(heard).toEqual([]);
  expect(await driver.executeScript<string>("return location.href")).toMatch(/^quorvane:\/\/localhost\//);
  const version = await driver.executeAsyncScript<boolean>(
    `const done = arguments[arguments.length - 1];
     window.__QUORVANE__.invoke("app_version", { json: {} }).then((answer) => done(answer.ok), () => done(false));`,
  );
  expect(version).toBe(true);
  expect(readFileSync(logFile(), "utf8")).not.toContain("sk-secret-1234");
});
