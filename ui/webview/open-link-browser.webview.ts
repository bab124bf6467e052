// A link the user opens goes to the desktop's browser with the user's environment, not with the
// variables the app sets for its own web processes (how they draw and run their scripts): a browser
// built on the same engine would otherwise run that way too. The desktop here has one browser, a
// script that writes down the address it was given and its environment.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Messages } from "@/lib/i18n";
import { termsUrl } from "@/lib/site";
import { App, button, onFailureShowApp, patience } from "./harness";

let app: App | null = null;
onFailureShowApp(() => app);

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the webview tests through ctest`);
  return value;
}

const root = required("QV_TEST_ROOT");
const written = join(root, "browser-saw.txt");

beforeAll(async () => {
  const share = join(root, "share-with-a-browser");
  mkdirSync(join(share, "applications"), { recursive: true });
  const script = join(root, "browser.sh");
  writeFileSync(script, `#!/bin/sh\n{ echo "address=$1"; env; } > "${written}.part" && mv "${written}.part" "${written}"\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(share, "applications", "qv-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`,
  );
  const config = required("XDG_CONFIG_HOME");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=qv-test-browser.desktop\n");
  process.env.XDG_DATA_DIRS = `${share}:${process.env.XDG_DATA_DIRS ?? "/usr/local/share:/usr/share"}`;
  app = await App.start({ settings: { language: "en" } });
});

afterAll(async () => {
  await app?.quit();
});

test("the browser opening a link gets the address and the user's environment", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  const en = Messages.en;
  await (await button(driver, en.app.settings)).click();
  await (await button(driver, en.account.signIn)).click();
  await (await button(driver, en.signIn.agree.terms)).click();

  const deadline = Date.now() + patience;
  while (!existsSync(written) && Date.now() < deadline) await new Promise<void>((next) => setTimeout(next, 100));
  expect(existsSync(written), "the browser was not started").toBe(true);
  const lines = readFileSync(written, "utf8").split("\n");
  expect(lines[0]).toBe(`address=${termsUrl}`);
  const environment = new Map(lines.slice(1).map((line) => [line.split("=")[0], line.slice(line.indexOf("=") + 1)]));
  for (const name of ["JSC_useDFGJIT", "JSC_maxNumberOfWorklistThreads", "WEBKIT_DISABLE_DMABUF_RENDERER"])
    expect(environment.get(name), name).toBe(process.env[name]);
  // The user's own environment does reach it.
  expect(environment.get("XDG_CONFIG_HOME")).toBe(process.env.XDG_CONFIG_HOME);
});
