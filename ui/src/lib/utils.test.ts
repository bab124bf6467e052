import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { twMerge } from "tailwind-merge";
import { cn } from "./utils";

const sourceDir = join(__dirname, "..");

/** Every Tailwind class written in the page's code (a word that the full merge knows as a class). */
function pageClasses(): string[] {
  const classes = new Set<string>();
  const files = readdirSync(sourceDir, { recursive: true, encoding: "utf8" }).filter(
    (file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file),
  );
  for (const file of files)
    for (const word of readFileSync(join(sourceDir, file), "utf8").split(/[\s"'`{}]+/))
      if (word && twMerge(`${word} ${word}`) === word) classes.add(word);
  return [...classes];
}

describe("cn", () => {
  test("merges every pair of the page's classes as the merge with all Tailwind groups does", () => {
    const classes = pageClasses();
    // The page's code is read: a scan that finds nothing would let this pass without checking anything.
    expect(classes).toEqual(expect.arrayContaining(["flex", "grid", "gap-2", "border-input", "hover:bg-accent"]));
    const differing: string[] = [];
    for (const first of classes)
      for (const second of classes) {
        const expected = twMerge(`${first} ${second}`);
        if (cn(first, second) !== expected) differing.push(`${first} ${second} → ${cn(first, second)}, not ${expected}`);
      }
    expect(differing).toEqual([]);
  });

  test.each([
    ["a caller's class overrides the base one", ["flex gap-2 px-3", "grid gap-4"], "px-3 grid gap-4"],
    ["a variant overrides only its own variant", ["hover:bg-accent bg-card", "hover:bg-muted"], "bg-card hover:bg-muted"],
    ["conditions and unknown words are kept", ["machine", false, null, { "font-mono": true, italic: false }], "machine font-mono"],
  ] as const)("%s", (_, inputs, expected) => {
    expect(cn(...inputs)).toBe(expected);
  });
});
