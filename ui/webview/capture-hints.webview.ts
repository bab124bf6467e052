// The prompts of a shortcut capture, read whole in the app's view: the Settings field's prompt after
// a key that cannot make a shortcut ("hold Ctrl, Alt, Shift or Super") is not cut off in either
// language, and the Start page's "按 Esc 取消" is not broken across two lines.
import { By, Key, until, type WebDriver } from "selenium-webdriver";
import { Messages } from "@/lib/i18n";
import type { PageLanguage } from "@/lib/i18n/types";
import { App, button, onFailureShowApp, patience, waitForPage } from "./harness";

let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  app = await App.start({ settings: { language: "zh", mainShortcut: "Alt+Space" } });
});

afterAll(async () => {
  await app?.quit();
});

/** The distinct lines (by their tops) that the first occurrence of `text` inside the view is laid out on. */
function linesOf(driver: WebDriver, text: string): Promise<number | null> {
  return driver.executeScript<number | null>(
    `const wanted = arguments[0];
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const at = node.data.indexOf(wanted);
       if (at < 0) continue;
       const range = document.createRange();
       range.setStart(node, at);
       range.setEnd(node, at + wanted.length);
       const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
       return tops.size;
     }
     return null;`,
    text,
  );
}

async function chooseLanguage(driver: WebDriver, from: PageLanguage, to: PageLanguage): Promise<void> {
  await (await button(driver, Messages[from].settings.language)).click();
  const option = await driver.wait(
    until.elementLocated(By.xpath(`//*[@role="option"][normalize-space(.)="${to === "zh" ? "中文" : "English"}"]`)),
    patience,
    "no language option",
  );
  await option.click();
  await waitForPage(driver, `return document.documentElement.lang.startsWith(${JSON.stringify(to)});`, `the page in ${to}`);
}

test("the Start page keeps 按 Esc 取消 on one line while it records a shortcut", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  const zh = Messages.zh;
  await (await button(driver, zh.start.changeShortcut)).click();
  await waitForPage(
    driver,
    `return document.querySelector("[data-tour=keys]")?.textContent.includes(${JSON.stringify(zh.shortcut.pressKeys)});`,
    "the capture to listen",
  );
  expect(await linesOf(driver, zh.start.escToCancel)).toBe(1);
  await driver.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform();
  await waitForPage(driver, `return !document.querySelector("[data-tour=keys]")?.textContent.includes(${JSON.stringify(zh.shortcut.pressKeys)});`, "the capture to end");
});

test.each([["zh"], ["en"]] as const)("the Settings field shows its whole prompt after a rejected key (%s)", async (language) => {
  const driver = await app!.inMain();
  const t = Messages[language];
  if (language === "en") await chooseLanguage(driver, "zh", "en");
  else await (await button(driver, t.app.settings)).click();

  const field = await driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)="Alt+Space"]`)), patience, "no shortcut field");
  await field.click();
  await waitForPage(driver, `return !!document.querySelector("button[data-listening]");`, "the field to listen");
  // Space alone cannot be a shortcut: the field asks for a modifier.
  await driver.actions().keyDown(Key.SPACE).keyUp(Key.SPACE).perform();
  const hint = t.shortcut.holdModifierOther;
  const shown = await waitForPage<Record<string, number | string>>(
    driver,
    `const field = document.querySelector("button[data-listening]");
     return field && field.textContent === ${JSON.stringify(hint)}
       ? { scrollWidth: field.scrollWidth, clientWidth: field.clientWidth, scrollHeight: field.scrollHeight, clientHeight: field.clientHeight, overflow: getComputedStyle(field).textOverflow }
       : null;`,
    "the prompt for a modifier",
  );
  expect(shown.scrollWidth).toBeLessThanOrEqual(shown.clientWidth as number);
  expect(shown.scrollHeight).toBeLessThanOrEqual(shown.clientHeight as number);
  expect(shown.overflow).not.toBe("ellipsis");
  await driver.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform();
  await waitForPage(driver, `return !document.querySelector("button[data-listening]");`, "the capture to end");
});
