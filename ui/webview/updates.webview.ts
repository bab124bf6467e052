// A build made without an update key (the tests' build, as the default one) never updates itself:
// Settings' "Automatic updates" row says so from the first moment, with its switch off and disabled,
// before any check, and still after the language changes. The stored setting is left as it was.
import { By, until, type WebDriver } from "selenium-webdriver";
import { Messages } from "@/lib/i18n";
import type { PageLanguage } from "@/lib/i18n/types";
import { App, button, onFailureShowApp, patience, waitForPage } from "./harness";

let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  app = await App.start({ settings: { language: "en", autoUpdate: true } });
});

afterAll(async () => {
  await app?.quit();
});

function autoUpdateRow(driver: WebDriver, language: PageLanguage) {
  const t = Messages[language];
  return waitForPage<{ hint: string; checked: string | null; disabled: boolean }>(
    driver,
    `const toggle = document.querySelector(${JSON.stringify(`[role=switch][aria-label="${t.update.auto}"]`)});
     const row = toggle && toggle.closest("[data-slot=settings-row]");
     return row ? { hint: row.firstElementChild.lastElementChild.textContent, checked: toggle.getAttribute("aria-checked"), disabled: toggle.disabled } : null;`,
    `the ${language} Automatic updates row`,
  );
}

test("the Automatic updates row says from the start, in each language, that this build does not update itself", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, Messages.en.app.settings)).click();

  expect(await autoUpdateRow(driver, "en")).toEqual({ hint: Messages.en.update.development, checked: "false", disabled: true });

  await (await button(driver, Messages.en.settings.language)).click();
  await (await driver.wait(until.elementLocated(By.xpath(`//*[@role="option"][normalize-space(.)="中文"]`)), patience, "no 中文 option")).click();
  await waitForPage(driver, `return document.documentElement.lang.startsWith("zh");`, "the page in Chinese");
  expect(await autoUpdateRow(driver, "zh")).toEqual({ hint: Messages.zh.update.development, checked: "false", disabled: true });
});
