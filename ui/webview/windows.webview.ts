// Both windows of the app are reachable: the main window with its views, the overlay with its pill.
import { App, onFailureShowApp, patience } from "./harness";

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
  const stage = await overlay.wait(
    () => overlay.executeScript<string | null>("const p = document.querySelector('[data-slot=overlay-pill]'); return p && p.dataset.stage"),
    patience,
    "the overlay never drew its pill",
  );
  expect(stage).toBe("idle");
  // The overlay's page clears its background so that only the pill shows on the desktop.
  expect(await overlay.executeScript("return getComputedStyle(document.body).backgroundColor")).toBe("rgba(0, 0, 0, 0)");
});
