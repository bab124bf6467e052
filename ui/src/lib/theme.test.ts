import { act, renderHook } from "@testing-library/react";

// The system's appearance, as a media query the test can change.
const media = vi.hoisted(() => {
  const listeners = new Set<() => void>();
  const query = {
    matches: false,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  return {
    query,
    setDark(dark: boolean) {
      query.matches = dark;
      listeners.forEach((listener) => listener());
    },
  };
});

beforeAll(() => {
  window.matchMedia = vi.fn(() => media.query as unknown as MediaQueryList);
});

const { applyTheme, initTheme, resolvedTheme } = await import("./theme");
const { useResolvedTheme } = await import("./useResolvedTheme");

const root = document.documentElement;

beforeEach(() => {
  media.setDark(false);
  applyTheme("system");
});

describe("theme", () => {
  it("follows the system while the setting is system", () => {
    initTheme();
    expect(root.classList.contains("dark")).toBe(false);
    expect(root.style.colorScheme).toBe("light");
    media.setDark(true);
    expect(root.classList.contains("dark")).toBe(true);
    expect(root.style.colorScheme).toBe("dark");
  });

  it.each([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["something else", true, "dark"],
  ])("setting %s on a dark=%s system is %s", (setting, systemDark, expected) => {
    media.setDark(systemDark);
    applyTheme(setting);
    expect(resolvedTheme()).toBe(expected);
    expect(root.classList.contains("dark")).toBe(expected === "dark");
  });

  it("ignores the system once a theme is chosen", () => {
    applyTheme("light");
    media.setDark(true);
    expect(root.classList.contains("dark")).toBe(false);
  });

  it("draws users of the resolved theme again when it changes", () => {
    const { result } = renderHook(() => useResolvedTheme());
    expect(result.current).toBe("light");
    act(() => applyTheme("dark"));
    expect(result.current).toBe("dark");
    act(() => {
      applyTheme("system");
      media.setDark(true);
    });
    expect(result.current).toBe("dark");
  });
});
