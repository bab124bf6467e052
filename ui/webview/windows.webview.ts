// Both windows of the app are reachable: the main window with its views, the overlay with its pill.
import { App, onFailureShowApp, waitForPage } from "./harness";

let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  app = await App.start();
});

afterAll(async () => {
  await app?.quit();
});

test("the main window shows its views and the overlay its pill at rest", async () => {
  await app!.mainReady();
  const main = await app!.inMain();
  expect(await main.executeScript("return document.querySelector('#root > [data-window]').dataset.window")).toBe("main");

  const overlay = await app!.inOverlay();
  const stage = await waitForPage<string>(overlay, "const p = document.querySelector('[data-slot=overlay-pill]'); return p && p.dataset.stage", "the overlay's pill");
  expect(stage).toBe("idle");
  // The overlay's page clears its background so that only the pill shows on the desktop.
  expect(await overlay.executeScript("return getComputedStyle(document.body).backgroundColor")).toBe("rgba(0, 0, 0, 0)");
});

// What a document's scripts are: those its elements name and any other script it fetched, with their text.
const loadedScripts = `
  const done = arguments[arguments.length - 1];
  const urls = new Set();
  for (const script of document.querySelectorAll("script[src]")) urls.add(script.src);
  for (const link of document.querySelectorAll("link[rel=modulepreload]")) urls.add(link.href);
  for (const entry of performance.getEntriesByType("resource"))
    if (new URL(entry.name).pathname.endsWith(".js")) urls.add(entry.name);
  Promise.all([...urls].map(async (url) => ({ url, text: await (await fetch(url)).text() }))).then(done);
`;

// The overlay draws one pill: its page loads a few small scripts of its own, not the view library,
// store and interface texts that the main window's page starts with.
test("the overlay's document loads none of the main window's start-up scripts, and no React", async () => {
  await app!.mainReady();
  const main = await app!.inMain();
  type Script = { url: string; text: string };
  const mainScripts = await main.executeAsyncScript<Script[]>(loadedScripts);
  const mainEntry = await main.executeScript<string>("return document.querySelector('script[type=module]').src");
  const overlay = await app!.inOverlay();
  await waitForPage(overlay, "return !!document.querySelector('[data-slot=overlay-pill]')", "the overlay's pill");
  const overlayScripts = await overlay.executeAsyncScript<Script[]>(loadedScripts);

  // Marks of React's and ReactDOM's code, and a text of the main window's Start view.
  const heavy = ({ text }: Script) =>
    ["react.transitional.element", "__REACT_DEVTOOLS_GLOBAL_HOOK__", "Hold the shortcut in any app and talk"].filter((mark) =>
      text.includes(mark),
    );
  // The marks are the ones the built page holds: the main window's scripts carry all three.
  expect(new Set(mainScripts.flatMap(heavy)).size).toBe(3);
  expect(overlayScripts.length).toBeGreaterThan(0);
  expect(overlayScripts.map(({ url }) => url)).not.toContain(mainEntry);
  expect(overlayScripts.filter((script) => heavy(script).length > 0).map(({ url }) => url)).toEqual([]);
});

// The fonts the Start view draws with are asked for by the page's document itself, with its scripts
// and style sheet, not first when the view lays its text out: the window's first show waits for them.
test("the main window's document asks at once for each font its Start view draws with, and for no other", async () => {
  await app!.mainReady();
  const main = await app!.inMain();
  await waitForPage(main, "return document.fonts.status === 'loaded'", "the fonts");
  const { used, preloaded, unmatched } = await main.executeScript<{ used: string[]; preloaded: string[]; unmatched: string[] }>(`
    const file = (url) => url.slice(url.lastIndexOf("/") + 1);
    const plain = (text) => text.replace(/["']/g, "").trim();
    const rules = [];
    for (const sheet of document.styleSheets)
      for (const rule of sheet.cssRules) if (rule instanceof CSSFontFaceRule) rules.push(rule);
    const used = [];
    const unmatched = [];
    for (const face of document.fonts) {
      if (face.status !== "loaded") continue;
      const rule = rules.find((r) =>
        plain(r.style.getPropertyValue("font-family")) === plain(face.family) &&
        r.style.getPropertyValue("font-weight") === face.weight &&
        (r.style.getPropertyValue("unicode-range") || "U+0-10FFFF") === face.unicodeRange);
      const woff2 = rule && /url\\(["']?([^"')]+\\.woff2)["']?\\)/.exec(rule.style.getPropertyValue("src"));
      if (woff2) used.push(file(woff2[1]));
      else unmatched.push(face.family + " " + face.weight + " " + face.unicodeRange);
    }
    const preloaded = Array.from(document.querySelectorAll("link[rel=preload][as=font]"), (link) => file(link.href));
    return { used: used.sort(), preloaded: preloaded.sort(), unmatched };
  `);
  expect(unmatched).toEqual([]);
  expect(used.length).toBeGreaterThan(0);
  expect(preloaded).toEqual(used);
});
