import { dateFormat, formatDate, formatNumber } from "./formatters";

const when = new Date(2024, 1, 29, 7, 5, 9);

describe("kept formatters", () => {
  const cases: [string, Intl.DateTimeFormatOptions][] = [
    ["en", { weekday: "long", month: "short", day: "numeric" }],
    ["en", { weekday: "long", month: "short", day: "numeric", year: "numeric" }],
    ["en", { month: "short" }],
    ["en", { month: "long" }],
    ["zh-CN", { month: "numeric" }],
    ["zh-CN", { year: "numeric", month: "long" }],
    ["zh-CN", { weekday: "narrow" }],
  ];

  it.each(cases)("formats %s %o as toLocaleDateString does", (locale, options) => {
    expect(formatDate(when, locale, options)).toBe(when.toLocaleDateString(locale, options));
  });

  it("formats times as toLocaleTimeString does, per locale", () => {
    for (const locale of ["en", "zh-CN"]) {
      expect(formatDate(when, locale, { hour: "2-digit", minute: "2-digit" })).toBe(
        when.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" }),
      );
    }
  });

  it("makes one formatter per locale and options, whatever object carries them", () => {
    expect(dateFormat("en", { month: "short", day: "numeric" })).toBe(dateFormat("en", { month: "short", day: "numeric" }));
    expect(dateFormat("en", { month: "short" })).not.toBe(dateFormat("zh-CN", { month: "short" }));
  });

  it("groups numbers as toLocaleString does", () => {
    for (const [value, locale] of [[1234567, "en"], [1234567, "zh-CN"], [0, "en"], [-12.5, "en"]] as const) {
      expect(formatNumber(value, locale)).toBe(value.toLocaleString(locale));
    }
  });
});
