// The guided tour on a first start: its last card, which points at nothing, sits centred in the
// window (50 % across, 40 % down) by layout, not by a -50 % transform that blurs its text at odd sizes.
import { Messages } from "@/lib/i18n";
import { App, button, onFailureShowApp, waitForPage } from "./harness";

const t = Messages.en;
let app: App | null = null;
onFailureShowApp(() => app);

beforeAll(async () => {
  app = await App.start({ settings: { language: "en", tourDone: false } });
});

afterAll(async () => {
  await app?.quit();
});

test("the tour's last card is centred without a transform", async () => {
  await app!.mainReady();
  const driver = await app!.inMain();
  await waitForPage(driver, `return !!document.querySelector("[data-slot=tour-card]")`, "the tour");
  // Through the steps to the last: each Next shows the following card. The card glides to its next
  // place, and a click aimed while it moves may land on Skip beside Next: each is clicked at rest.
  for (;;) {
    const text = await waitForPage<string>(
      driver,
      `const card = document.querySelector("[data-slot=tour-card]");
       return card && card.getAnimations({ subtree: true }).length === 0 && card.textContent;`,
      "a tour card at rest",
    );
    if (!text.includes(t.tour.next)) break;
    await (await button(driver, t.tour.next)).click();
  }
  await button(driver, t.tour.finish);
  // Once its move is over.
  const card = await waitForPage<Record<string, number | string> | null>(
    driver,
    `const card = document.querySelector("[data-slot=tour-card]");
     if (card.getAnimations().length > 0) return null;
     const box = card.getBoundingClientRect();
     return { transform: getComputedStyle(card).transform, x: box.left + box.width / 2 - innerWidth / 2, y: box.top + box.height / 2 - innerHeight * 0.4 };`,
    "the last card to settle",
  );
  expect(card!.transform).toBe("none");
  expect(Math.abs(card!.x as number)).toBeLessThanOrEqual(1);
  expect(Math.abs(card!.y as number)).toBeLessThanOrEqual(1);
});
