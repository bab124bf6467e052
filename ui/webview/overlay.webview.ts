// The overlay's pill as a run shows it: the window is hidden between runs, and each time it appears
// the pill's first frame is the new recording (signal colours, an empty waveform, 0:00), not the
// previous run's last look or a fade from it.
import {
  App,
  dictateFromStart,
  localProviderSql,
  onFailureShowApp,
  patience,
  refusingSpeechServer,
  waitForPage,
  watchWindowColours,
} from "./harness";

let app: App | null = null;
onFailureShowApp(() => app);
let server: Awaited<ReturnType<typeof refusingSpeechServer>>;

beforeAll(async () => {
  server = await refusingSpeechServer();
  app = await App.start({
    settings: { language: "en", defaultTranscriptionProviderId: "p1", showOverlay: true },
    sql: localProviderSql("p1", server.baseUrl),
  });
});

afterAll(async () => {
  await app?.quit();
  await server?.close();
});

// What the pill looks like when its window is shown again, before the page draws its first frame
// after that (nothing is drawn while the window is hidden): its stage, its colours and any colour
// fade under way, the badge, and how many pixel columns of waveform bars the canvas holds.
const watchNextShow = `
  window.__qvFirstFrame = new Promise((settle) => {
    const look = () => {
      const pill = document.querySelector("[data-slot=overlay-pill]");
      const canvas = pill.querySelector("canvas");
      const pixels = canvas.width > 0 ? canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data : [];
      const columns = new Set();
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) columns.add(((i - 3) / 4) % canvas.width);
      settle({
        stage: pill.dataset.stage,
        background: getComputedStyle(pill).backgroundColor,
        fading: pill.getAnimations().map((animation) => animation.transitionProperty || animation.animationName),
        badge: pill.querySelector("[data-slot=meter-badge]").textContent,
        drawnColumns: columns.size,
      });
    };
    const onShow = () => {
      if (document.visibilityState !== "visible") return;
      document.removeEventListener("visibilitychange", onShow);
      look();
    };
    document.addEventListener("visibilitychange", onShow);
  });
`;

test("each run's pill starts from the recording look, not from the last run's", async () => {
  const main = await app!.inMain();
  await app!.mainReady();
  // A first run that fails after its transcription: the pill shows "failed", then its window hides.
  await dictateFromStart(main);
  const overlay = await app!.inOverlay();
  await waitForPage(overlay, `return document.querySelector("[data-slot=overlay-pill]").dataset.stage === "error"`, "the failed look");
  await waitForPage(overlay, `return document.visibilityState === "hidden"`, "the overlay to hide");
  await overlay.executeScript(watchNextShow);

  await app!.inMain();
  await waitForPage(main, `return document.querySelector("[data-tour=try]").dataset.stage === "idle"`, "the end of the first run");
  await (await main.findElement({ css: "[data-tour=try]" })).click();

  await app!.inOverlay();
  const first = await overlay.executeAsyncScript<Record<string, unknown>>(
    "const done = arguments[arguments.length - 1]; window.__qvFirstFrame.then(done);",
  );
  // The signal colour as the pill shows it once any fade is over.
  const settled = await waitForPage<string>(
    overlay,
    `const pill = document.querySelector("[data-slot=overlay-pill]");
     return pill.getAnimations().length === 0 ? getComputedStyle(pill).backgroundColor : null;`,
    "the pill's colours to settle",
  );
  expect(first).toEqual({ stage: "recording", background: settled, fading: [], badge: "0:00", drawnColumns: expect.any(Number) });
  // A fresh waveform has at most the few bars of its first frames, never the last run's row.
  expect(first.drawnColumns as number).toBeLessThan(12);

  await app!.inMain();
  await (await main.findElement({ css: "[data-tour=try]" })).click();
});

// The same seen on the screen: a view shows the picture it kept while hidden until the page's next
// frame arrives, so the page's state says nothing of the first frames the user sees. A point of the pill's
// surface, above its waveform (the pill spans 12..308 x 12..64 of the 320 x 76 window), is read from
// the moment the window maps until the recording look has settled.
test("the screen never shows the last run's pill when the next run's window maps", async () => {
  const main = await app!.inMain();
  await app!.mainReady();
  await waitForPage(main, `return document.querySelector("[data-tour=try]").dataset.stage === "idle"`, "no run");
  await dictateFromStart(main);
  const overlay = await app!.inOverlay();
  await waitForPage(overlay, `return document.querySelector("[data-slot=overlay-pill]").dataset.stage === "error"`, "the failed look");
  // The next run starts as soon as the last one ends, as a user dictating in a row starts it.
  const watch = await watchWindowColours("overlay", 160, 18);
  await app!.inMain();
  await waitForPage(main, `return document.querySelector("[data-tour=try]").dataset.stage === "idle"`, "the end of the first run");
  await (await main.findElement({ css: "[data-tour=try]" })).click();
  await watch.mapped;
  await app!.inOverlay();
  // Settled: the recording stage with no fade under way in the page, and its signal colour (a bright
  // yellow) on the screen, which follows the page's frames by a moment.
  await overlay.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const settled = () => {
      const pill = document.querySelector("[data-slot=overlay-pill]");
      if (pill.dataset.stage === "recording" && pill.getAnimations().length === 0) done();
      else requestAnimationFrame(settled);
    };
    settled();
  `);
  const signal = (rgb: string) => {
    const [r, g, b] = [0, 2, 4].map((at) => parseInt(rgb.slice(at, at + 2), 16));
    return r > 180 && g > 180 && b < 120;
  };
  await overlay.wait(async () => signal(watch.shown().at(-1)?.rgb ?? "000000"), patience, "the signal colour on the screen");
  const shown = await watch.stop();
  const recording = shown.at(-1)!.rgb;
  expect(signal(recording), `the settled pill is ${recording}`).toBe(true);
  // Before it, the window may show nothing drawn yet (its pixels fully transparent: black on a display
  // without a compositor), never another look of the pill.
  expect(shown.filter(({ rgb }) => rgb !== recording && rgb !== "000000")).toEqual([]);

  await app!.inMain();
  await (await main.findElement({ css: "[data-tour=try]" })).click();
});
