import type { Browser, BrowserContext, Page } from "playwright-core";
import {
  contentSecurityPolicy,
  fakeBackendScript,
  launchBrowser,
  servePage,
  violationCollector,
  watchPage,
  type PageServer,
  type Violation,
} from "./harness";

let browser: Browser;
let server: PageServer;
let fake: string;
let policy: string;

beforeAll(async () => {
  policy = contentSecurityPolicy();
  [server, fake, browser] = await Promise.all([servePage(policy), fakeBackendScript(), launchBrowser()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Opened {
  context: BrowserContext;
  page: Page;
  seen: { violations: Violation[]; errors: string[] };
}

/** Opens one window's page with the in-memory back end as its bridge. */
async function openWindow(label: "main" | "overlay", options: { model?: object; locale?: string } = {}): Promise<Opened> {
  const viewport = label === "overlay" ? { width: 320, height: 76 } : { width: 1020, height: 700 };
  const context = await browser.newContext({ locale: options.locale ?? "en-US", viewport });
  const page = await context.newPage();
  const seen = watchPage(page);
  await page.addInitScript({ content: violationCollector });
  await page.addInitScript({ content: `window.__QV_E2E__ = ${JSON.stringify({ label, model: options.model ?? {} })};` });
  await page.addInitScript({ content: fake });
  const path = label === "overlay" ? "/overlay.html" : "/index.html";
  const response = await page.goto(server.origin + path, { waitUntil: "load" });
  expect(response?.headers()["content-security-policy"]).toBe(policy);
  return { context, page, seen };
}

async function expectClean({ page, seen }: Opened): Promise<void> {
  const reported = await page.evaluate(() => (window as unknown as { __QV_VIOLATIONS__: Violation[] }).__QV_VIOLATIONS__);
  expect([...reported, ...seen.violations]).toEqual([]);
  expect(seen.errors).toEqual([]);
}

describe("the built page in Chromium, under the application's security policy", () => {
  it("serves the policy the back end builds", () => {
    expect(policy).toMatch(/^default-src 'self'; img-src /);
    expect(policy).toContain("script-src 'self'");
  });

  it("loads the main window, follows the system's appearance and switches language on a settings change", async () => {
    const opened = await openWindow("main", { locale: "fr-FR", model: { settings: { tourDone: true } } });
    const { page } = opened;
    await page.locator('nav[aria-label="Views"]').waitFor({ timeout: 30_000 });
    expect(await page.locator("html").getAttribute("lang")).toBe("en");
    expect(await page.locator("[data-window=main]").count()).toBe(1);

    // The fonts come from the page's own origin.
    const fonts = await page.evaluate(async () => {
      await document.fonts.load("500 12px 'IBM Plex Mono'");
      await document.fonts.load("400 13px 'Instrument Sans Variable'");
      return [document.fonts.check("500 12px 'IBM Plex Mono'"), document.fonts.check("400 13px 'Instrument Sans Variable'")];
    });
    expect(fonts).toEqual([true, true]);

    // Theme "system": the page follows the system's appearance.
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const light = await background();
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    expect(await background()).not.toBe(light);
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));

    // The language setting changes in the back end: every text follows at once.
    await page.evaluate(() => {
      const fake = window.__QUORVANE_FAKE__!;
      fake.model.settings = { ...fake.model.settings, language: "zh" };
      fake.emit("quorvane://data-changed", "settings");
    });
    await page.locator('nav[aria-label="页面"]').waitFor();
    expect(await page.locator("html").getAttribute("lang")).toBe("zh-CN");
    expect(await page.getByRole("button", { name: "历史" }).count()).toBe(1);

    const dockSettings = page.locator("nav").getByRole("button", { name: "设置", exact: true });
    await dockSettings.click();
    expect(await dockSettings.getAttribute("aria-current")).toBe("page");

    await expectClean(opened);
    await opened.context.close();
  });

  it("applies a dark theme setting and a Chinese system when it loads", async () => {
    const opened = await openWindow("main", { model: { systemLanguage: "zh", settings: { theme: "dark" } } });
    await opened.page.locator('nav[aria-label="页面"]').waitFor({ timeout: 30_000 });
    expect(await opened.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    expect(await opened.page.evaluate(() => document.documentElement.style.colorScheme)).toBe("dark");
    await expectClean(opened);
    await opened.context.close();
  });

  it("loads the overlay with a transparent page and its own state", async () => {
    const opened = await openWindow("overlay");
    const { page } = opened;
    await page.locator("[data-window=overlay]").waitFor({ state: "attached", timeout: 30_000 });
    await page.waitForFunction(() => window.__QUORVANE_FAKE__!.callsOf("get_settings").length > 0);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    expect(await page.locator("nav").count()).toBe(0);
    await expectClean(opened);
    await opened.context.close();
  });

  it("draws the pill's waveform while recording and colours it by the run's stage", async () => {
    const opened = await openWindow("overlay");
    const { page } = opened;
    const pill = page.locator("[data-slot=overlay-pill]");
    await pill.waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => window.__QUORVANE_FAKE__!.listenerCount("quorvane://status") > 0);
    const box = await pill.boundingBox();
    expect(box).toMatchObject({ width: 296, height: 52 });
    const background = () => pill.evaluate((el) => getComputedStyle(el).backgroundColor);
    const idle = await background();

    // Drawn pixels of the canvas: the sum of the alpha channel.
    const ink = () =>
      page.evaluate(() => {
        const canvas = document.querySelector("canvas")!;
        const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
        let sum = 0;
        for (let i = 3; i < data.length; i += 4) sum += data[i];
        return sum;
      });
    const rest = await ink();
    expect(rest).toBeGreaterThan(0);

    await page.evaluate(() => {
      const fake = window.__QUORVANE_FAKE__!;
      fake.emit("quorvane://status", { stage: "recording", message: null, code: null });
      fake.emit("quorvane://level", 0.8);
    });
    await page.waitForFunction(() => document.querySelector("[data-slot=overlay-pill]")!.getAttribute("data-stage") === "recording");
    await page.waitForFunction((before) => {
      const canvas = document.querySelector("canvas")!;
      const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum += data[i];
      return sum > before * 3;
    }, rest);
    expect(await background()).not.toBe(idle);
    expect(await page.locator("[data-slot=meter-badge]").textContent()).toMatch(/^0:0\d$/);

    // Still the colour transition, so that the colour read is the one the stage ends in.
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.evaluate(() =>
      window.__QUORVANE_FAKE__!.emit("quorvane://status", { stage: "error", message: "Timed out", code: null }),
    );
    await page.locator("[data-slot=meter-badge]", { hasText: "failed" }).waitFor();
    expect(await background()).toBe(idle);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    await expectClean(opened);
    await opened.context.close();
  });

  it("records a new shortcut from real key presses and switches views by the window's keys", async () => {
    const opened = await openWindow("main", { model: { settings: { tourDone: true } } });
    const { page } = opened;
    await page.getByRole("button", { name: "Change the shortcut" }).click({ timeout: 30_000 });
    await page.getByText("Press the keys…").waitFor();
    await page.keyboard.press("Space");
    await page.getByText("hold Ctrl, Alt, Shift or Super").waitFor();
    await page.keyboard.press("Control+Shift+KeyD");
    await page.waitForFunction(() => window.__QUORVANE_FAKE__!.model.settings.mainShortcut === "Control+Shift+KeyD");
    const calls = await page.evaluate(() => window.__QUORVANE_FAKE__!.calls.map((c) => c.command).filter((c) => /_shortcuts$/.test(c)));
    expect(calls).toEqual(["suspend_shortcuts", "resume_shortcuts"]);
    expect(await page.getByRole("button", { name: "Change the shortcut" }).locator("kbd").allTextContents()).toEqual(["Ctrl", "Shift", "D"]);

    await page.keyboard.press("Control+Digit3");
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    await page.keyboard.press("Control+KeyK");
    await page.getByPlaceholder("Search History, or go to").fill("kjj");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor();
    expect(await page.getByRole("dialog", { name: "Keyboard shortcuts" }).textContent()).toContain("Ctrl+Shift+D");
    await expectClean(opened);
    await opened.context.close();
  });

  it("spotlights the tour's targets inside the window and ends it for good", async () => {
    const opened = await openWindow("main");
    const { page } = opened;
    const dialog = page.getByRole("dialog", { name: "Your shortcut" });
    await dialog.waitFor({ timeout: 30_000 });
    // Still transitions, so that what is measured is where things end up.
    await page.emulateMedia({ reducedMotion: "reduce" });
    const inside = async (target: string) => {
      await page.waitForFunction((name) => {
        const spot = document.querySelector("[data-slot=tour-spotlight]")!.getBoundingClientRect();
        const aim = document.querySelector(`[data-tour="${name}"]`)!.getBoundingClientRect();
        return spot.left <= aim.left && spot.top <= aim.top && spot.right >= aim.right && spot.bottom >= aim.bottom;
      }, target);
      const spot = (await page.locator("[data-slot=tour-spotlight]").boundingBox())!;
      const card = (await page.locator("[data-slot=tour-card]").boundingBox())!;
      const aim = (await page.locator(`[data-tour="${target}"]`).first().boundingBox())!;
      expect(spot.x).toBeLessThanOrEqual(aim.x);
      expect(spot.y).toBeLessThanOrEqual(aim.y);
      expect(spot.x + spot.width).toBeGreaterThanOrEqual(aim.x + aim.width);
      expect(card.x).toBeGreaterThanOrEqual(12);
      expect(card.x + card.width).toBeLessThanOrEqual(1020 - 12);
      return { spot, card, aim };
    };
    const keys = await inside("keys");
    expect(keys.card.y).toBeGreaterThan(keys.aim.y + keys.aim.height);
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("dialog", { name: "Sign in" }).waitFor();
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("dialog", { name: "History" }).waitFor();
    const dock = await inside("dock-history");
    expect(dock.card.y + dock.card.height).toBeLessThan(dock.aim.y);
    await page.getByRole("button", { name: "Skip" }).click();
    await page.waitForFunction(() => window.__QUORVANE_FAKE__!.model.settings.tourDone === true);
    expect(await page.getByRole("dialog").count()).toBe(0);
    await expectClean(opened);
    await opened.context.close();
  });

  it("reports a script the policy blocks", async () => {
    // The check itself must be able to fail: an inline script is refused by script-src 'self'.
    const opened = await openWindow("main");
    await opened.page.locator('nav[aria-label="Views"]').waitFor({ timeout: 30_000 });
    await opened.page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__ran = true";
      document.body.append(script);
    });
    await opened.page.waitForFunction(
      () => (window as unknown as { __QV_VIOLATIONS__: unknown[] }).__QV_VIOLATIONS__.length > 0,
    );
    expect(await opened.page.evaluate(() => (window as unknown as { __ran?: boolean }).__ran)).toBeUndefined();
    await opened.context.close();
  });
});
