import { clsx, type ClassValue } from "clsx";
import { createTailwindMerge, getDefaultConfig } from "tailwind-merge";

type DefaultConfig = ReturnType<typeof getDefaultConfig>;
type ClassGroup = keyof DefaultConfig["classGroups"];

/**
 * The Tailwind groups that the page's classes belong to (utils.test.ts finds a class of a group left
 * out). The merge knows only these: with every group, the table it builds on its first use holds some
 * 400 groups' worth of patterns in the window's memory for the page's hundred.
 */
export const PAGE_CLASS_GROUPS: readonly ClassGroup[] = [
  "aspect", "display", "sr", "overflow", "overflow-x", "overflow-y", "position", "inset", "inset-x", "top",
  "right", "bottom", "left", "visibility", "z", "flex-direction", "flex-wrap", "flex", "shrink", "grid-cols",
  "grid-rows", "grid-flow", "gap", "gap-x", "gap-y", "justify-content", "align-items", "place-items", "p",
  "px", "py", "pt", "pr", "pb", "pl", "mx", "my", "mt", "mr", "mb", "ml", "size", "w", "min-w", "max-w", "h",
  "min-h", "max-h", "font-size", "font-weight", "font-family", "fvn-spacing", "tracking", "leading",
  "text-alignment", "text-color", "text-decoration", "text-decoration-color", "underline-offset", "truncate",
  "vertical-align", "whitespace", "break", "bg-color", "rounded", "rounded-r", "rounded-l", "border-w",
  "border-w-t", "border-w-r", "border-w-b", "divide-y", "border-color", "border-color-b", "divide-color",
  "outline-style", "outline-w", "outline-color", "shadow", "shadow-color", "ring-w", "ring-color", "opacity",
  "blur", "transition", "duration", "animate", "rotate", "scale", "transform", "translate-x", "translate-y",
  "cursor", "pointer-events", "resize", "select", "fill", "stroke",
];

const merge = createTailwindMerge(() => {
  const config = getDefaultConfig();
  const kept = new Set<string>(PAGE_CLASS_GROUPS);
  const only = <T,>(record: Partial<Record<string, T>>) =>
    Object.fromEntries(Object.entries(record).filter(([group]) => kept.has(group))) as Record<string, T>;
  const conflicts = (record: Partial<Record<string, readonly string[]>>) =>
    Object.fromEntries(Object.entries(only(record)).map(([group, others]) => [group, others.filter((other) => kept.has(other))]));
  return {
    ...config,
    classGroups: only(config.classGroups),
    conflictingClassGroups: conflicts(config.conflictingClassGroups),
    conflictingClassGroupModifiers: conflicts(config.conflictingClassGroupModifiers),
  };
});

/** Joins class names, letting later Tailwind utilities override earlier ones. */
export function cn(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
