// A dictation from the Start view whose transcription fails: the failure line offers the way on,
// to the saved recording in History when the run kept one, else to Settings.
import { Messages } from "@/lib/i18n";
import { App, dictateFromStart, localProviderSql, onFailureShowApp, refusingSpeechServer, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

let server: Awaited<ReturnType<typeof refusingSpeechServer>>;
beforeAll(async () => {
  server = await refusingSpeechServer();
});

afterEach(async () => {
  await app?.quit();
  app = null;
});

afterAll(async () => {
  await server?.close();
});

test.each([
  { recordings: "month", link: t.start.recordingSaved, opens: "history" },
  { recordings: "off", link: t.start.settings, opens: "settings" },
])("with recordings kept for $recordings the failure leads to $opens", async ({ recordings, link, opens }) => {
  app = await App.start({
    settings: { language: "en", defaultTranscriptionProviderId: "p1", recordingRetention: recordings },
    sql: localProviderSql("p1", server.baseUrl),
  });
  await app.mainReady();
  const driver = await app.inMain();
  const asked = server.requests();
  await dictateFromStart(driver);

  const shown = await waitForPage<string>(
    driver,
    `const line = document.querySelector("[data-tour=try] ~ div p.text-destructive");
     const onward = line && line.parentElement.querySelector("button");
     return onward ? onward.textContent : null;`,
    "the failure line",
  );
  expect(server.requests()).toBeGreaterThan(asked);
  expect(shown).toBe(link);

  await driver.executeScript(`document.querySelector("[data-tour=try] ~ div p.text-destructive").parentElement.querySelector("button").click()`);
  await waitForPage(driver, `return document.querySelector("[data-window=main]").dataset.view === ${JSON.stringify(opens)}`, `the ${opens} view`);
  if (opens === "history") {
    // The list layout, with the failed take in it.
    await waitForPage(driver, `return !!document.querySelector("[data-slot=history-page] section")`, "the failed take in the list");
  }
});
