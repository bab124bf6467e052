// desktop: --wm
// A first start on a desktop whose window manager (openbox, as GNOME and Xfce do) holds Alt+Space:
// the tour's first card must not teach the default shortcut, which would open the window menu. It
// says the desktop keeps those keys and leads to recording others, staying on its step; once other
// keys are stored and registered it teaches those.
import { By, Key, until, type WebDriver } from "selenium-webdriver";
import { Messages } from "@/lib/i18n";
import { App, onFailureShowApp, patience, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  app = await App.start({ settings: { language: "en", tourDone: false, mainShortcut: "Alt+Space" } });
});

afterAll(async () => {
  await app?.quit();
});

/** The tour card's text, once it holds `part`. */
function cardSaying(driver: WebDriver, part: string, what: string): Promise<string> {
  return waitForPage<string>(
    driver,
    `const card = document.querySelector("[data-slot=tour-card]");
     return card && card.textContent.includes(${JSON.stringify(part)}) ? card.textContent : null;`,
    what,
  );
}

test("the first tour step says the desktop holds the shortcut and records another in its place", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();

  const [takenStart, takenEnd] = t.tour.keysTaken.split("{keys}");
  const first = await cardSaying(driver, takenStart, "the first card to say that the desktop holds Alt+Space");
  expect(first).toContain(takenEnd);
  expect(first).toContain("Alt");
  expect(first).not.toContain(t.tour.keysPress.split("{keys}")[0]);
  expect(first).toContain("1 / ");

  // The card's Change records new keys while the tour stays on its first step.
  const change = await driver.wait(
    until.elementLocated(By.xpath(`//*[@data-slot="tour-card"]//button[normalize-space(.)="${t.shortcut.change}"]`)),
    patience,
    "no Change on the card",
  );
  await change.click();
  await waitForPage(
    driver,
    `return document.querySelector("[data-tour=keys]")?.textContent.includes(${JSON.stringify(t.shortcut.pressKeys)});`,
    "the shortcut capture to listen",
  );
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("d").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();

  const [pressStart, pressEnd] = t.tour.keysPress.split("{keys}");
  const after = await cardSaying(driver, pressStart, "the first card to teach the new shortcut");
  expect(after).toContain(pressEnd);
  expect(after).toContain("1 / ");
  expect(after).not.toContain(takenStart);
  const caps = await driver.executeScript<string[]>(
    `return [...document.querySelectorAll("[data-slot=tour-card] kbd")].map((key) => key.textContent);`,
  );
  expect(caps).toEqual(["Ctrl", "Shift", "D"]);
});
