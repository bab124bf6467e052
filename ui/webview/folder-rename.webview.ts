// Renaming a category in History's sidebar: the field drawn in the row looks like the app's other
// text fields (the search field beside the title): its border, background, corners' kind and text.
import { Messages } from "@/lib/i18n";
import { App, button, nowText, onFailureShowApp, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  const now = nowText();
  app = await App.start({
    settings: { language: "en" },
    sql: `INSERT INTO folders (id, parent_id, name, position, created_at, updated_at) VALUES ('f1', NULL, 'Drafts', 0, '${now}', '${now}');`,
  });
});

afterAll(async () => {
  await app?.quit();
});

test("the rename field looks like the app's other text fields", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await (await button(driver, t.app.history)).click();
  const row = await button(driver, "Drafts");
  await driver.actions().doubleClick(row).perform();
  await waitForPage(driver, `return document.activeElement && document.activeElement.value === "Drafts"`, "the rename field");
  const looks = await driver.executeScript<Record<string, Record<string, string>>>(`
    const look = (box, text) => {
      const b = getComputedStyle(box), s = getComputedStyle(text);
      return { border: b.borderTopWidth + " " + b.borderTopStyle + " " + b.borderTopColor, background: b.backgroundColor,
               appearance: s.appearance || s.webkitAppearance, font: s.fontFamily + " " + s.fontSize + " " + s.fontWeight, colour: s.color };
    };
    const search = document.querySelector("input[type=search]");
    return { rename: look(document.activeElement, document.activeElement), search: look(search.closest("label"), search) };
  `);
  console.log(JSON.stringify(looks));
  expect(looks.rename).toEqual(looks.search);
});
