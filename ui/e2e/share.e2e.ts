import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { buildSharePage, contentSecurityPolicy, launchBrowser, servePage, violationCollector, watchPage, type PageServer } from "./harness";

let browser: Browser;
let server: PageServer;
let outDir: string;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "qv-share-"));
  await buildSharePage(outDir);
  [server, browser] = await Promise.all([servePage(contentSecurityPolicy(), outDir), launchBrowser()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

const hex = (text: string) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));

describe("the month's share card in Chromium", () => {
  it("draws a 1080 x 1440 PNG with the band, the cells, the faded future days and the QR tile", async () => {
    const page = await browser.newPage();
    const seen = watchPage(page);
    await page.addInitScript({ content: violationCollector });
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    await page.waitForFunction(() => document.title === "ready");
    // A month starting on a Monday with 28 days; the last week lies after today.
    const days = Array.from({ length: 28 }, (_, n) => (n >= 21 ? null : n % 3 === 0 ? [] : [0, 120, 40]));
    const card = {
      when: "In February you said",
      words: "12,345",
      unit: "words",
      stats: [
        { value: "42 min", label: "Spoken" },
        { value: "17", label: "Dictations" },
      ],
      month: "February 2027",
      weekdays: ["M", "T", "W", "T", "F", "S", "S"],
      lead: 0,
      days,
      name: "Quorvane",
      site: "quorvane.example",
      scan: ["Scan to", "download"],
    };
    const result = await page.evaluate((c) => window.__renderShare!(c), card);
    expect(result.width).toBe(1080);
    expect(result.height).toBe(1440);
    expect(result.signature).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    expect(result.pixels.band).toEqual(hex("#15110d"));
    expect(result.pixels.paper).toEqual(hex("#f3f0e3"));
    expect(result.pixels.firstCell).toEqual(hex("#fefdf7"));
    expect(result.pixels.futureSlot).toEqual(hex("#f3f0e3"));
    expect(result.pixels.qrTile).toEqual(hex("#fefdf7"));
    const reported = await page.evaluate(() => (window as unknown as { __QV_VIOLATIONS__: unknown[] }).__QV_VIOLATIONS__);
    expect(reported).toEqual([]);
    expect(seen.errors).toEqual([]);
    await page.close();
  });
});
