// With the interface in Chinese, a failure that the engine reports in its own English words (here:
// a damaged recording that the media engine cannot play) reaches the user in Chinese.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Messages } from "@/lib/i18n";
import { By, until } from "selenium-webdriver";
import { App, button, dataDir, nowText, onFailureShowApp, patience, waitForPage } from "./harness";

const zh = Messages.zh;
let app: App | null = null;
onFailureShowApp(() => app);

const take = "3f1f6a52-8d1e-4c55-9a57-0b8a5c3e9d21";

beforeAll(async () => {
  mkdirSync(join(dataDir(), "recordings"), { recursive: true });
  writeFileSync(join(dataDir(), "recordings", `${take}.wav`), "this is no recording, only some text");
  app = await App.start({
    settings: { language: "zh" },
    sql: `INSERT INTO takes (id, transcript, output, duration_ms, word_count, transcription_model, status, audio_file, created_at)
          VALUES ('${take}', '今天天气很好', '今天天气很好', 2400, 6, 'local', 'ok', '${take}.wav', '${nowText(-60_000)}');`,
  });
});

afterAll(async () => {
  await app?.quit();
});

test("a recording that cannot be played is reported in the interface language", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, zh.app.history)).click();
  // The row's actions show while the pointer is over the row.
  const play = await driver.wait(until.elementLocated(By.css(`button[aria-label="${zh.history.play}"]`)), patience, "no play button");
  await driver.actions().move({ origin: play }).perform();
  await (await button(driver, zh.history.play)).click();
  const shown = await waitForPage<string>(
    driver,
    `const toast = document.querySelector("[data-sonner-toast][data-type=error]"); return toast && toast.textContent.trim();`,
    "the error toast",
  );
  expect(shown).toMatch(/[\u4e00-\u9fff]/);
  expect(shown).not.toMatch(/[A-Za-z]/);
});
