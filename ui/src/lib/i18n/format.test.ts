import { Messages, detectLocale, formatWords, formatYuan, languageTag, planDisplayName, resolveLanguage } from ".";

describe("choice of the page language", () => {
  it.each([
    [["fr-FR", "zh-Hans-CN"], "zh"],
    [["fr-FR", "en-GB"], "en"],
    [["ZH-tw"], "zh"],
    [["de-DE", "fr-FR"], "en"],
    [[], "en"],
  ] as const)("preferred languages %j give %s", (tags, expected) => {
    expect(detectLocale(tags)).toBe(expected);
  });

  it.each([
    ["system", "zh", "zh"],
    ["system", "en", "en"],
    ["zh", "en", "zh"],
    ["en", "zh", "en"],
    ["fr", "zh", "zh"],
    [null, "en", "en"],
  ] as const)("setting %s on a %s system gives %s", (setting, system, expected) => {
    expect(resolveLanguage(setting, system)).toBe(expected);
  });

  it("tags Chinese as zh-CN and everything else as en", () => {
    expect(languageTag("zh")).toBe("zh-CN");
    expect(languageTag("en")).toBe("en");
  });
});

describe("formatWords", () => {
  it.each([
    [10_000, "zh", "1 万字"],
    [20_000, "zh", "2 万字"],
    [100_000, "zh", "10 万字"],
    [15_000, "zh", "15,000 字"],
    [25_000, "zh", "25,000 字"],
    [9_999, "zh", "9,999 字"],
    [0, "zh", "0 字"],
    [0, "en", "0 words"],
    [1, "en", "1 word"],
    [1_500, "en", "1,500 words"],
    [10_000, "en", "10,000 words"],
  ] as const)("%d in %s reads %s", (count, language, expected) => {
    expect(formatWords(count, language)).toBe(expected);
  });
});

describe("formatYuan", () => {
  it.each([
    [999, "en", "¥9.99"],
    [1990, "en", "¥19.9"],
    [2000, "en", "¥20"],
    [1, "en", "¥0.01"],
    [0, "en", "¥0"],
    [100_000, "zh", "1000 元"],
    [1990, "zh", "19.9 元"],
    [123_456_789, "zh", "1234567.89 元"],
  ] as const)("%d fen in %s reads %s", (fen, language, expected) => {
    expect(formatYuan(fen, language)).toBe(expected);
  });
});

describe("planDisplayName", () => {
  it("uses the page's own name for a known plan id", () => {
    expect(planDisplayName(Messages.en, "pro", "Professional")).toBe("Pro");
    expect(planDisplayName(Messages.zh, "pro", "Professional")).toBe("专业版");
  });

  it("shows the service's name for a plan id the page does not know, in both languages", () => {
    expect(planDisplayName(Messages.en, "team", "Team")).toBe("Team");
    expect(planDisplayName(Messages.zh, "team", "Team")).toBe("Team");
    expect(planDisplayName(Messages.en, "toString", "Odd")).toBe("Odd");
  });
});
