// Keys typed just before a click, as the X server delivers them (XTest through xdotool), reach the
// field they were typed into before the click acts: "Check connection" right after typing a provider
// address checks the whole address, and Save right after typing the address and the key stores both
// as typed. The page is made slow at every key (a busy machine): WebKitGTK passes keys to the page
// one by one, each after the last was handled, so the keys queue up while a click would go straight
// through.
import { execFileSync } from "node:child_process";
import { By, until, type WebDriver } from "selenium-webdriver";
import { Messages } from "@/lib/i18n";
import { App, button, listeningServer, onFailureShowApp, patience, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
let server: Awaited<ReturnType<typeof listeningServer>> | null = null;
let port = 0;
let requests: string[] = [];
onFailureShowApp(() => app);

beforeAll(async () => {
  server = await listeningServer("application/json", JSON.stringify({ text: "hello" }));
  port = server.port;
  requests = server.heard;
  app = await App.start({ settings: { language: "en" } });
});

afterAll(async () => {
  await app?.quit();
  await server?.close();
});

function xdotool(...args: string[]): string {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

/** The main window's X id and where the page's (0, 0) is inside it. */
async function mainWindow(driver: WebDriver): Promise<{ id: string; dx: number; dy: number }> {
  const ids = xdotool("search", "--onlyvisible", "--name", "^Quorvane$").split("\n").filter(Boolean);
  expect(ids).toHaveLength(1);
  const id = ids[0];
  xdotool("windowfocus", "--sync", id);
  await driver.executeScript(
    `window.__qvPointer = null; addEventListener("mousemove", (e) => (window.__qvPointer = { x: e.clientX, y: e.clientY }), true);`,
  );
  xdotool("mousemove", "--window", id, "300", "300");
  const at = await waitForPage<{ x: number; y: number }>(driver, "return window.__qvPointer;", "the pointer over the page");
  return { id, dx: 300 - at.x, dy: 300 - at.y };
}

async function centreOf(driver: WebDriver, selector: string): Promise<{ x: number; y: number }> {
  return driver.executeScript<{ x: number; y: number }>(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
    selector,
  );
}

async function openLocalEditor(driver: WebDriver): Promise<void> {
  await (await button(driver, t.service.byok)).click();
  const option = await driver.wait(until.elementLocated(By.xpath(`//*[@role="option"][normalize-space(.)="Local Whisper"]`)), patience, "no local preset");
  await option.click();
  await waitForPage(driver, `return document.activeElement && document.activeElement.id === "provider-endpoint";`, "the editor's endpoint field in focus");
  // A busy machine: the page takes its time over every key.
  await driver.executeScript(
    `addEventListener("keydown", () => { const end = performance.now() + 40; while (performance.now() < end); }, true);
     document.getElementById("provider-endpoint").select();`,
  );
}

test("Check connection right after typing the address checks all of it", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, t.app.settings)).click();
  await openLocalEditor(driver);
  const win = await mainWindow(driver);
  await driver.executeScript(
    `const check = [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === arguments[0]);
     check.setAttribute("data-qv-check", "");`,
    t.service.check,
  );
  const check = await centreOf(driver, "[data-qv-check]");
  const address = `http://127.0.0.1:${port}`;

  // xdotool's type takes every word after it as text: one command per call.
  xdotool("type", "--delay", "8", address);
  xdotool("mousemove", "--window", win.id, String(check.x + win.dx), String(check.y + win.dy), "click", "1");

  const status = await waitForPage<string>(
    driver,
    `const status = document.querySelector("[role=dialog] [role=status]"); return status && status.textContent;`,
    "the check's answer",
  );
  expect(await driver.executeScript("return document.getElementById('provider-endpoint').value")).toBe(address);
  expect(status).toBe("Connected.");
  expect(requests).toEqual(["/audio/transcriptions"]);
  await (await button(driver, t.common.cancel)).click();
  await waitForPage(driver, `return !document.querySelector("[role=dialog]");`, "the editor to close");
});

test("Save right after typing the address and the key stores both as typed", async () => {
  const driver = await app!.inMain();
  await openLocalEditor(driver);
  const win = await mainWindow(driver);
  await driver.executeScript(
    `document.querySelector("[role=dialog] button[type=submit]").setAttribute("data-qv-save", "");`,
  );
  const key = await centreOf(driver, "#provider-key");
  const save = await centreOf(driver, "[data-qv-save]");
  const address = `http://127.0.0.1:${port}/v1`;
  const secret = "sk-typed-7391";

  xdotool("type", "--delay", "8", address);
  xdotool("mousemove", "--window", win.id, String(key.x + win.dx), String(key.y + win.dy), "click", "1");
  xdotool("type", "--delay", "8", secret);
  xdotool("mousemove", "--window", win.id, String(save.x + win.dx), String(save.y + win.dy), "click", "1");

  await waitForPage(driver, `return !document.querySelector("[role=dialog]");`, "the editor to close after saving");
  const stored = await driver.executeAsyncScript<{ baseUrl: string; apiKey: string }[]>(
    `const done = arguments[arguments.length - 1];
     window.__QUORVANE__.invoke("list_providers", { json: {} })
       .then((answer) => done(JSON.parse(new TextDecoder().decode(answer.body)).filter((p) => p.preset === "whisper-cpp")));`,
  );
  expect(stored.map((record) => ({ baseUrl: record.baseUrl, apiKey: record.apiKey }))).toEqual([{ baseUrl: address, apiKey: secret }]);
});
