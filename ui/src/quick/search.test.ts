import { Messages } from "@/lib/i18n";
import { actionMatches, moveSelection, normalise } from "./search";

describe("quick action search", () => {
  it.each([
    ["sz", "settings", Messages.en.app.settings, true],
    ["sz", "history", Messages.en.app.history, false],
    ["设置", "settings", Messages.en.app.settings, true],
    ["Settings", "settings", Messages.zh.app.settings, true],
    ["dark", "theme", Messages.en.quick.toLight, true],
    ["SHEN SE", "theme", Messages.zh.quick.toDark, true],
    ["kjj", "shortcuts", Messages.zh.quick.shortcuts, true],
    ["", "changeShortcut", Messages.en.quick.changeShortcut, true],
    ["zebra", "start", Messages.en.app.start, false],
  ] as const)("%j finds %s (labelled %s): %s", (query, id, label, found) => {
    expect(actionMatches(id, label, query)).toBe(found);
  });

  it("ignores case and every white space", () => {
    expect(normalise(" Switch to\tDark  Mode ")).toBe("switchtodarkmode");
  });

  it("wraps the selection at both ends", () => {
    expect(moveSelection(0, 4, -1)).toBe(3);
    expect(moveSelection(3, 4, 1)).toBe(0);
    expect(moveSelection(1, 4, 1)).toBe(2);
    expect(moveSelection(0, 0, 1)).toBe(0);
  });
});
