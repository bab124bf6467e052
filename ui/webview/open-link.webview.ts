// The sign-in agreement's Terms of Service and Privacy Policy on a desktop where no application takes
// https addresses: the page says that no browser could open the address and shows the address so it
// can be copied, and the app's log says why. The app sees a data folder set without any application
// entries (everything else GTK reads from /usr/share is there).
import { mkdirSync, readdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { By, Key, type WebElement } from "selenium-webdriver";
import { Messages } from "@/lib/i18n";
import { privacyUrl, termsUrl } from "@/lib/site";
import { App, button, logFile, onFailureShowApp, waitForPage } from "./harness";

let app: App | null = null;
onFailureShowApp(() => app);

function dataDirsWithoutApplications(): string {
  const root = process.env.QV_TEST_ROOT;
  if (!root) throw new Error("QV_TEST_ROOT is not set: run the webview tests through ctest");
  const share = join(root, "share-without-applications");
  mkdirSync(share, { recursive: true });
  for (const name of readdirSync("/usr/share")) if (name !== "applications") symlinkSync(join("/usr/share", name), join(share, name));
  return share;
}

beforeAll(async () => {
  process.env.XDG_DATA_DIRS = dataDirsWithoutApplications();
  app = await App.start({ settings: { language: "zh" } });
});

afterAll(async () => {
  await app?.quit();
});

test.each([
  ["terms", termsUrl],
  ["privacy", privacyUrl],
] as const)("a %s link that no browser can open shows its address and is logged", async (link, url) => {
  await app!.mainReady();
  const driver = await app!.inMain();
  const zh = Messages.zh;
  if (link === "terms") {
    await (await button(driver, zh.app.settings)).click();
    await (await button(driver, zh.account.signIn)).click();
  }
  await (await button(driver, zh.signIn.agree[link])).click();

  const toast = await waitForPage<{ text: string; address: string | null }>(
    driver,
    `const toast = [...document.querySelectorAll("[data-sonner-toast][data-type=error]")]
       .find((element) => element.textContent.includes(${JSON.stringify(url)}));
     return toast ? { text: toast.textContent, address: toast.querySelector("[data-slot=link-address]")?.textContent ?? null } : null;`,
    "an error toast with the address",
  );
  expect(toast.text).toContain(zh.link.noBrowser);
  expect(toast.text).not.toContain(zh.common.somethingWrong);
  expect(toast.address).toBe(url);
  const selectable = await driver.executeScript<string>(
    `const style = getComputedStyle([...document.querySelectorAll("[data-slot=link-address]")].find((e) => e.textContent === arguments[0]));
     return style.userSelect || style.webkitUserSelect;`,
    url,
  );
  expect(selectable).toMatch(/^(text|auto)$/);
  await button(driver, zh.link.copyAddress);
  expect(readFileSync(logFile(), "utf8")).toMatch(new RegExp(`could not open ${url.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}: \\S`));

  // One real click on Copy address copies it, over the Sign-in dialog, which stays open: a field put
  // into the dialog is pasted into.
  await driver.executeScript(
    `const toast = [...document.querySelectorAll("[data-sonner-toast]")].find((element) => element.textContent.includes(arguments[0]));
     [...toast.querySelectorAll("button")].find((b) => b.textContent === arguments[1]).setAttribute("data-qv-copy", "");`,
    url,
    zh.link.copyAddress,
  );
  await driver.findElement(By.css("[data-qv-copy]")).click();
  await waitForPage(driver, `return !document.querySelector("[data-qv-copy]");`, "the toast to go after its action");
  const field = await driver.executeScript<WebElement | null>(
    `const dialog = document.querySelector("[role=dialog]");
     if (!dialog) return null;
     const field = document.createElement("textarea");
     dialog.append(field);
     field.focus();
     return field;`,
  );
  expect(field, "the Sign-in dialog closed").not.toBeNull();
  await field!.sendKeys(Key.CONTROL, "v");
  expect(await waitForPage<string>(driver, `return document.querySelector("[role=dialog] textarea")?.value;`, "the pasted address")).toBe(url);
  await driver.executeScript(`document.querySelector("[role=dialog] textarea").remove();`);
});
