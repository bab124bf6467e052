// Sharing a month from the usage calendar: the Share button on the month's card, the dialog and its
// preview of the picture.
import { Messages } from "@/lib/i18n";
import { App, button, nowText, onFailureShowApp, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

const usage = [0, 1, 2, 3]
  .map((i) => `INSERT INTO usage (id, created_at, words, duration_ms) VALUES ('u${i}', '${nowText(-i * 60_000)}', ${40 + i * 25}, ${9000 + i * 1000});`)
  .join("\n");

beforeAll(async () => {
  app = await App.start({ settings: { language: "en" }, sql: usage });
});

afterAll(async () => {
  await app?.quit();
});

test("the whole Share button opens the dialog, which shows the month's picture", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, t.app.history)).click();
  await (await button(driver, t.calendar.calendar)).click();
  const share = await button(driver, t.calendar.share);

  // Every part of the button takes the pointer, not only its top edge and right end.
  const hits = await driver.executeScript<Record<string, boolean>>(
    `const button = arguments[0];
     const box = button.getBoundingClientRect();
     const at = (x, y) => button.contains(document.elementFromPoint(box.left + x * box.width, box.top + y * box.height));
     return { centre: at(0.5, 0.5), left: at(0.1, 0.5), bottomLeft: at(0.15, 0.85), bottom: at(0.5, 0.85), right: at(0.9, 0.5) };`,
    share,
  );
  expect(hits).toEqual({ centre: true, left: true, bottomLeft: true, bottom: true, right: true });

  // The picture is made in the page: a canvas drawn and encoded to PNG, which holds the page for a
  // good while. The test watches it from outside the page's code: it counts the frames drawn with
  // the dialog on show before drawing on a canvas begins, and holds the finished picture back until
  // it has seen the dialog waiting for it.
  await driver.executeScript(`
    const watch = (window.__qvShare = { dialogFrames: 0, framesBeforeDrawing: null, held: null });
    const count = () => {
      if (document.querySelector("[role=dialog]")) watch.dialogFrames++;
      if (watch.held === null) requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (...args) {
      if (this.width === 1080 && watch.framesBeforeDrawing === null) watch.framesBeforeDrawing = watch.dialogFrames;
      return getContext.apply(this, args);
    };
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (...args) {
      watch.held = () => toBlob.apply(this, args);
    };
  `);

  // WebDriver's click lands on the element's centre and fails if anything else is there.
  await share.click();

  await waitForPage(driver, "return window.__qvShare.held !== null", "the picture to be made");
  const whileMaking = await driver.executeScript<Record<string, unknown>>(`
    const dialog = document.querySelector("[role=dialog]");
    const title = dialog && dialog.querySelector("[data-slot=dialog-title]");
    const box = title ? title.getBoundingClientRect() : null;
    return {
      framesBeforeDrawing: window.__qvShare.framesBeforeDrawing,
      titleInView: !!box && box.width > 0 && box.top >= 0 && box.bottom <= innerHeight && dialog.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)),
      picture: !!dialog && !!dialog.querySelector("img"),
    };
  `);
  // The dialog was drawn before the picture's drawing began, and is in view with its place for the
  // picture still empty.
  expect(whileMaking).toEqual({ framesBeforeDrawing: expect.any(Number), titleInView: true, picture: false });
  expect(whileMaking.framesBeforeDrawing as number).toBeGreaterThan(0);
  await driver.executeScript("window.__qvShare.held()");

  const picture = await driver.executeAsyncScript<Record<string, unknown>>(`
    const done = arguments[arguments.length - 1];
    const look = () => {
      const image = document.querySelector("[role=dialog] img");
      if (!image) return void setTimeout(look, 50);
      const settle = () => done({ loaded: image.naturalWidth > 0, width: image.naturalWidth, height: image.naturalHeight });
      if (image.complete) settle();
      else {
        image.addEventListener("load", settle, { once: true });
        image.addEventListener("error", settle, { once: true });
      }
    };
    look();
  `);
  expect(picture).toEqual({ loaded: true, width: 1080, height: 1440 });
});
