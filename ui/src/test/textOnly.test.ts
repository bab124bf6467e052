// Takes, provider answers and back-end messages are outside text: the page shows them only as text.
// This guard keeps every way of turning a text into markup out of the page's sources.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

const src = join(__dirname, "..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

const markupSinks = /dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write|createContextualFragment|new\s+Function\s*\(|\beval\s*\(/;

describe("page sources", () => {
  it("never turn a text into markup or code", () => {
    const offenders = sources(src).filter((file) => markupSinks.test(readFileSync(file, "utf8")));
    expect(offenders.map((file) => relative(src, file))).toEqual([]);
  });
});
