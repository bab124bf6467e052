// Settings → test the microphone: the check records from the microphone (the private PulseAudio's
// tone) and, when it stops by itself after its few seconds, plays the recording back.
import { Messages } from "@/lib/i18n";
import { App, button, onFailureShowApp, toastTexts } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  app = await App.start({ settings: { language: "en" } });
});

afterAll(async () => {
  await app?.quit();
});

// Media elements made by `new Audio()` are in no document, so their events reach no listener of
// ours: playback is watched where it starts.
const watchPlayback = `
  window.__qvPlayback = new Promise((settle) => {
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      const element = this;
      element.addEventListener("playing", () => element.__qvPlaying = true);
      element.addEventListener("timeupdate", () => {
        if (element.__qvPlaying && element.currentTime > 0) settle({ played: true });
      });
      element.addEventListener("error", () => settle({ error: element.error ? element.error.code + " " + element.error.message : "?" }));
      const started = play.call(element);
      started.catch((refusal) => settle({ refused: refusal.name + ": " + refusal.message }));
      return started;
    };
  });
`;

test("the check plays its recording back after stopping by itself", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, t.app.settings)).click();
  await driver.executeScript(watchPlayback);
  await (await button(driver, t.settings.micCheck)).click();

  // No gesture is under way when the check's own timer stops it and the playback starts.
  const outcome = await driver.executeAsyncScript<Record<string, unknown>>(
    "const done = arguments[arguments.length - 1]; window.__qvPlayback.then(done);",
  );
  expect(outcome).toEqual({ played: true });
  expect(await toastTexts(driver, true)).toEqual([]);
});
