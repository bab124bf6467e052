// Keys typed just before a click, as the X server delivers them (XTest through xdotool), reach the
// field they were typed into before the click acts: "Check connection" right after typing a provider
// address checks the whole address, and Save right after typing the address and the key stores both
// as typed. The page is made slow at every key (a busy machine): WebKitGTK passes keys to the page
// one by one, each after the last was handled, so the keys queue up while a click would go straight
// through. Then the app and its web processes are starved for CPU (pinned to one CPU beside two busy
// loops) and the same holds, for keys typed into a frame too, and for keys typed right after a click.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { availableParallelism } from "node:os";
import { By, until, type WebDriver } from "selenium-webdriver";
import { Messages } from "@/lib/i18n";
import { App, button, type Heard, listeningServer, onFailureShowApp, patience, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
let server: Awaited<ReturnType<typeof listeningServer>> | null = null;
let port = 0;
let requests: Heard[] = [];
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

/** Where the editor's "Check connection" button is. */
async function checkButton(driver: WebDriver): Promise<{ x: number; y: number }> {
  await driver.executeScript(
    `const check = [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === arguments[0]);
     check.setAttribute("data-qv-check", "");`,
    t.service.check,
  );
  return centreOf(driver, "[data-qv-check]");
}

/** The connection check's answer, once it is shown. */
function checkAnswer(driver: WebDriver): Promise<string> {
  return waitForPage<string>(
    driver,
    `const status = document.querySelector("[role=dialog] [role=status]"); return status && status.textContent;`,
    "the check's answer",
  );
}

async function openLocalEditor(driver: WebDriver, slowPage = true): Promise<void> {
  await (await button(driver, t.service.byok)).click();
  const option = await driver.wait(until.elementLocated(By.xpath(`//*[@role="option"][normalize-space(.)="Local Whisper"]`)), patience, "no local preset");
  await option.click();
  await waitForPage(driver, `return document.activeElement && document.activeElement.id === "provider-endpoint";`, "the editor's endpoint field in focus");
  // A busy machine: the page takes its time over every key.
  if (slowPage) await driver.executeScript(`addEventListener("keydown", () => { const end = performance.now() + 40; while (performance.now() < end); }, true);`);
  await driver.executeScript(`document.getElementById("provider-endpoint").select();`);
}

test("Check connection right after typing the address checks all of it", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, t.app.settings)).click();
  await openLocalEditor(driver);
  const win = await mainWindow(driver);
  const check = await checkButton(driver);
  const address = `http://127.0.0.1:${port}`;

  // xdotool's type takes every word after it as text: one command per call.
  xdotool("type", "--delay", "8", address);
  xdotool("mousemove", "--window", win.id, String(check.x + win.dx), String(check.y + win.dy), "click", "1");

  const status = await checkAnswer(driver);
  expect(await driver.executeScript("return document.getElementById('provider-endpoint').value")).toBe(address);
  expect(status).toBe("Connected.");
  expect(requests.map((heard) => heard.url)).toEqual(["/audio/transcriptions"]);
  requests.length = 0;
  await (await button(driver, t.common.cancel)).click();
  await waitForPage(driver, `return !document.querySelector("[role=dialog]");`, "the editor to close");
});

describe("with the app short of CPU", () => {
  const loops: ChildProcess[] = [];

  beforeAll(() => {
    // One CPU for the app, its web processes and two busy loops.
    const cpu = String(availableParallelism() - 1);
    for (const pid of app!.processIds()) execFileSync("taskset", ["-a", "-p", "-c", cpu, String(pid)], { stdio: "ignore" });
    for (let i = 0; i < 2; i++) loops.push(spawn("taskset", ["-c", cpu, process.execPath, "-e", "for (;;) {}"], { stdio: "ignore" }));
  });

  afterAll(() => {
    for (const loop of loops) loop.kill();
    const all = `0-${availableParallelism() - 1}`;
    for (const pid of app!.processIds()) execFileSync("taskset", ["-a", "-p", "-c", all, String(pid)], { stdio: "ignore" });
  });

  test("Check connection right after typing the address, clicking the key field and typing the key checks both whole", async () => {
    const driver = await app!.inMain();
    requests.length = 0;
    await openLocalEditor(driver, false);
    const win = await mainWindow(driver);
    const key = await centreOf(driver, "#provider-key");
    const check = await checkButton(driver);
    // Long enough that many keys are on their way when the clicks come.
    const path = "/v1/abcdefghijklmnopqrstuvwxyz0123456789abcdefghij";
    const address = `http://127.0.0.1:${port}${path}`;
    const secret = "sk-slow-10-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

    xdotool("type", "--delay", "5", address);
    xdotool("mousemove", "--window", win.id, String(key.x + win.dx), String(key.y + win.dy), "click", "1");
    xdotool("type", "--delay", "5", secret);
    xdotool("mousemove", "--window", win.id, String(check.x + win.dx), String(check.y + win.dy), "click", "1");

    await checkAnswer(driver);
    expect(requests).toEqual([{ url: `${path}/audio/transcriptions`, authorization: `Bearer ${secret}` }]);
    expect(await driver.executeScript("return document.getElementById('provider-endpoint').value")).toBe(address);
    expect(await driver.executeScript("return document.getElementById('provider-key').value")).toBe(secret);
    await (await button(driver, t.common.cancel)).click();
    await waitForPage(driver, `return !document.querySelector("[role=dialog]");`, "the editor to close");
  });

  test("keys typed into a frame, a click on a field of the page and keys typed at once each land where they were typed", async () => {
    const driver = await app!.inMain();
    // A frame of the app's own (the payment page's stands here) with a field, and a field of the page.
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const top = document.createElement("input");
       top.id = "qv-top-field";
       top.style.cssText = "position:fixed;left:40px;top:40px;width:200px;height:30px;z-index:9999";
       const frame = document.createElement("iframe");
       frame.id = "qv-frame";
       frame.style.cssText = "position:fixed;left:40px;top:100px;width:300px;height:120px;z-index:9999;border:0;background:white";
       frame.addEventListener("load", () => {
         const field = frame.contentDocument.createElement("input");
         field.id = "qv-frame-field";
         field.style.cssText = "position:fixed;left:10px;top:10px;width:200px;height:30px";
         frame.contentDocument.body.replaceChildren(field);
         done(true);
       }, { once: true });
       frame.src = "quorvane://localhost/overlay.html";
       document.body.append(top, frame);`,
    );
    const win = await mainWindow(driver);
    const frameField = await driver.executeScript<{ x: number; y: number }>(
      `const frame = document.getElementById("qv-frame").getBoundingClientRect();
       const field = document.getElementById("qv-frame").contentDocument.getElementById("qv-frame-field").getBoundingClientRect();
       return { x: Math.round(frame.left + field.left + field.width / 2), y: Math.round(frame.top + field.top + field.height / 2) };`,
    );
    const topField = await centreOf(driver, "#qv-top-field");
    const click = (at: { x: number; y: number }) =>
      xdotool("mousemove", "--window", win.id, String(at.x + win.dx), String(at.y + win.dy), "click", "1");

    click(frameField);
    await waitForPage(
      driver,
      `const frame = document.getElementById("qv-frame");
       return document.activeElement === frame && frame.contentDocument.activeElement.id === "qv-frame-field";`,
      "the frame's field in focus",
    );
    xdotool("type", "--delay", "5", "framed-keys-0123456789");
    click(topField);
    xdotool("type", "--delay", "5", "page-keys-9876543210");

    const fields = await waitForPage<{ framed: string; page: string }>(
      driver,
      `const page = document.getElementById("qv-top-field").value;
       const framed = document.getElementById("qv-frame").contentDocument.getElementById("qv-frame-field").value;
       return page.length >= 20 || framed.length > 22 ? { framed, page } : null;`,
      "the keys typed into the page's field",
    );
    expect(fields).toEqual({ framed: "framed-keys-0123456789", page: "page-keys-9876543210" });
    await driver.executeScript(`document.getElementById("qv-top-field").remove(); document.getElementById("qv-frame").remove();`);
  });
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
