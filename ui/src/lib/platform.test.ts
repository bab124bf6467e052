import { afterEach, describe, expect, it, vi } from "vitest";

async function platformOn(name: string) {
  vi.resetModules();
  vi.spyOn(window.navigator, "platform", "get").mockReturnValue(name);
  return import("./platform");
}

describe("single-key shortcuts by platform", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["MacIntel", true, false],
    ["Win32", true, true],
    ["Linux x86_64", true, true],
    ["", false, false],
  ])("on %j single keys offered=%s, right Ctrl/Alt hint=%s", async (name, offered, ctrlAlt) => {
    const platform = await platformOn(name);
    expect(platform.singleKeysOffered).toBe(offered);
    expect(platform.ctrlAltSingleKeys).toBe(ctrlAlt);
  });
});
