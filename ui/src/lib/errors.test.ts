import { errorText } from "./errors";

describe("errorText", () => {
  afterEach(() => {
    document.documentElement.lang = "en";
  });

  it("shows a back-end text as it is", () => {
    document.documentElement.lang = "zh-CN";
    expect(errorText("请先结束正在进行的语音输入")).toBe("请先结束正在进行的语音输入");
  });

  it.each([
    ["en", "an engine's refusal", new DOMException("The request is not allowed by the user agent", "NotAllowedError"), "Something went wrong."],
    ["zh-CN", "an engine's refusal", new DOMException("The request is not allowed by the user agent", "NotAllowedError"), "出了点问题"],
    ["zh-CN", "a failed request", new TypeError("Load failed"), "出了点问题"],
    ["zh-CN", "an object with a message", { message: "no canvas" }, "出了点问题"],
    ["en", "an empty text", "", "Something went wrong."],
  ])("never shows raw text (%s): %s", (lang, _name, failure, expected) => {
    document.documentElement.lang = lang;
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
