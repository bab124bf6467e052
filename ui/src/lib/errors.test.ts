import { errorText } from "./errors";

describe("errorText", () => {
  afterEach(() => {
    document.documentElement.lang = "en";
  });

  it.each([
    ["a back-end text as it is", "The microphone is busy.", "The microphone is busy."],
    ["an error's message", new Error("the native bridge is not available"), "the native bridge is not available"],
    ["an object's message", { message: "Load failed" }, "Load failed"],
    ["an empty text as it is", "", ""],
  ])("shows %s", (_name, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });

  it.each([
    ["en", undefined, "Something went wrong."],
    ["en", 42, "Something went wrong."],
    ["zh-CN", null, "出了点问题"],
    ["zh", { code: 7 }, "出了点问题"],
  ])("falls back in the document's language %s for %j", (lang, failure, expected) => {
    document.documentElement.lang = lang;
    expect(errorText(failure)).toBe(expected);
  });
});
