import { Messages } from "@/lib/i18n";
import type { Status } from "@/lib/types";
import { fadeOf, followStatus, shortcutHint, type RunView } from "./startModel";
import { placeCard } from "./tourGeometry";

const t = Messages.en;
const empty: RunView = { result: null, failure: null, sawTranscribing: false };
const status = (stage: Status["stage"], message: string | null = null, code: string | null = null): Status => ({ stage, message, code });
const keepBoth = { historyRetention: "forever", recordingRetention: "month" } as const;

function run(statuses: Status[], settings: { historyRetention: "off" | "week" | "month" | "forever"; recordingRetention: "off" | "week" | "month" | "forever" } = keepBoth) {
  return statuses.reduce((view, s) => followStatus(view, s, settings, t), empty);
}

describe("following the run status", () => {
  it("keeps the text of a finished run and clears it when the next one records", () => {
    const done = run([status("recording"), status("transcribing"), status("done", "Hello there.")]);
    expect(done.result).toBe("Hello there.");
    expect(followStatus(done, status("recording"), keepBoth, t)).toEqual(empty);
    expect(run([status("recording"), status("done")]).result).toBeNull();
  });

  it.each([
    ["during transcription with both kept", [status("recording"), status("transcribing"), status("error", "Timed out", "timeout")], keepBoth, true],
    ["during transcription with recordings off", [status("recording"), status("transcribing"), status("error", "Timed out")], { historyRetention: "forever", recordingRetention: "off" }, false],
    ["during transcription with history off", [status("recording"), status("transcribing"), status("error", "Timed out")], { historyRetention: "off", recordingRetention: "off" }, false],
    ["at the start", [status("error", "No microphone")], keepBoth, false],
  ] as const)("a failure %s leads to History: %s", (_name, statuses, settings, retry) => {
    expect(run([...statuses], settings).failure?.retry).toBe(retry);
  });

  it("shows a failure without a message as the general text, with its code", () => {
    expect(run([status("error", null, "quota_exhausted")]).failure).toEqual({ text: "Something went wrong.", code: "quota_exhausted", retry: false });
  });
});

describe("the hint under the keys", () => {
  it.each([
    [2, false, t.start.pressHintTogether],
    [2, true, t.start.holdHintTogether],
    [1, true, t.start.holdHint],
    [0, false, t.start.pressHint],
  ])("%d keys, hold %s", (count, hold, text) => {
    expect(shortcutHint(count, hold, t)).toBe(text);
  });
});

describe("fade of the result text", () => {
  it.each([
    [0, 100, 100, "none"],
    [0, 100, 100.5, "none"],
    [0, 100, 300, "bottom"],
    [50, 100, 300, "both"],
    [200, 100, 300, "top"],
  ])("scrolled %d, %d visible of %d: %s", (top, visible, full, fade) => {
    expect(fadeOf(top, visible, full)).toBe(fade);
  });
});

describe("tour card placement", () => {
  const box = { left: 400, top: 100, right: 600, bottom: 160 };
  it("centres the card below or above the target, or puts it to the left", () => {
    expect(placeCard(box, "below", 8, 1000, 700)).toEqual({ left: 350, top: 182 });
    expect(placeCard(box, "above", 4, 1000, 700)).toEqual({ left: 350, bottom: 618 });
    expect(placeCard(box, "left", 8, 1000, 700)).toEqual({ left: 78, top: 92 });
  });

  it("keeps 12 px from the window's sides, the left side first when the window is too narrow", () => {
    expect(placeCard({ left: 960, top: 0, right: 990, bottom: 20 }, "below", 8, 1000, 700).left).toBe(688);
    expect(placeCard({ left: 0, top: 0, right: 20, bottom: 20 }, "below", 8, 1000, 700).left).toBe(12);
    expect(placeCard(box, "below", 8, 250, 700).left).toBe(12);
  });
});
