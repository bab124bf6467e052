import { Messages } from "@/lib/i18n";
import { proposeRetention, shownRecordingRetention } from "./retention";
import { updateStatusText } from "./update";

describe("retention pairs", () => {
  it.each([
    ["off", "month", "off"],
    ["week", "month", "week"],
    ["forever", "month", "month"],
    ["month", "off", "off"],
  ] as const)("history %s with recordings %s keeps recordings %s", (history, recordings, kept) => {
    expect(proposeRetention(history, recordings)).toEqual({ historyRetention: history, recordingRetention: kept });
  });

  it("never shows recordings kept longer than the history", () => {
    expect(shownRecordingRetention({ historyRetention: "week", recordingRetention: "forever" })).toBe("week");
  });
});

describe("update status text", () => {
  const t = Messages.en;
  it.each([
    [{ state: "idle" }, null],
    [{ state: "checking" }, null],
    [{ state: "upToDate" }, "You have the latest version."],
    [{ state: "development" }, "This build does not update itself."],
    [{ state: "available", version: "0.3.0" }, "Version 0.3.0 is available."],
    [{ state: "ready", version: "0.3.0" }, "0.3.0 is ready. Restart to use it."],
    [{ state: "installing", version: "0.3.0", percent: null }, "Downloading 0.3.0…"],
    [{ state: "installing", version: "0.3.0", percent: 40 }, "Downloading 0.3.0… 40%"],
    [{ state: "installing", version: "0.3.0", percent: 100 }, "Restarting…"],
  ] as const)("%j reads %j", (state, text) => {
    expect(updateStatusText(state, t)).toBe(text);
  });
});
