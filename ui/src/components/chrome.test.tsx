import { fireEvent, render, screen, within } from "@testing-library/react";
import { History, House, Settings } from "lucide-react";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { KeyCaps, textWithKeys } from "./KeyCaps";
import { PaletteFooter } from "./PaletteFooter";
import { SettingsRow, SettingsSection } from "./PageLayout";
import { ViewDock } from "./ViewDock";

beforeEach(() => {
  new FakeBackend().install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
});

describe("KeyCaps", () => {
  it("joins keys with + off macOS and draws arrows as named icons", () => {
    const { container } = render(<KeyCaps keys={["Ctrl", "↑", "↩"]} />);
    expect(container.textContent).toBe("Ctrl++");
    expect(screen.getByRole("img", { name: "↑" })).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "↩" })).toBeInTheDocument();
    expect(container.querySelectorAll("kbd")).toHaveLength(3);
  });
});

describe("textWithKeys", () => {
  it("puts key caps where the text says {keys}", () => {
    const { container } = render(<p>{textWithKeys("Press {keys} any time to see them.", ["Ctrl", "/"])}</p>);
    expect(container.textContent).toBe("Press Ctrl+/ any time to see them.");
    expect(container.querySelectorAll("kbd")).toHaveLength(2);
  });

  it("shows the fallback in the machine style when there are no keys", () => {
    const { container } = render(<p>{textWithKeys("In any app, press {keys} to start.", [], "Not set")}</p>);
    expect(container.textContent).toBe("In any app, press Not set to start.");
    expect(container.querySelector(".machine")?.textContent).toBe("Not set");
  });

  it("shows markup in a text as text", () => {
    const { container } = render(<p>{textWithKeys("<b>{keys}</b>", ["A"])}</p>);
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toBe("<b>A</b>");
  });
});

describe("ViewDock", () => {
  const items = [
    { view: "start", label: "Start", icon: House },
    { view: "history", label: "History", icon: History },
  ];
  const trailing = [{ view: "settings", label: "Settings", icon: Settings }];

  it("draws both groups with a divider and marks the current view", () => {
    const onSelect = vi.fn();
    render(<ViewDock items={items} trailing={trailing} current="history" onSelect={onSelect} />);
    const nav = screen.getByRole("navigation", { name: "Views" });
    const buttons = within(nav).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["Start", "History", "Settings"]);
    expect(buttons.map((b) => b.getAttribute("aria-current"))).toEqual([null, "page", null]);
    expect(buttons.map((b) => b.dataset.tour)).toEqual(["dock-start", "dock-history", "dock-settings"]);
    expect(nav.querySelectorAll(".w-px")).toHaveLength(1);
    fireEvent.click(buttons[2]);
    expect(onSelect).toHaveBeenCalledWith("settings");
  });

  it("leaves out an empty group and its divider", () => {
    render(<ViewDock items={items} trailing={[]} current="start" onSelect={() => {}} />);
    expect(screen.getByRole("navigation").querySelectorAll(".w-px")).toHaveLength(0);
  });

  it("is labelled in the page language", () => {
    useAppStore.setState({ locale: "zh" });
    render(<ViewDock items={items} trailing={trailing} current="start" onSelect={() => {}} />);
    expect(screen.getByRole("navigation", { name: "页面" })).toBeInTheDocument();
  });
});

describe("PaletteFooter", () => {
  it("shows each hint with its keys and the brand", () => {
    const { container } = render(
      <PaletteFooter
        hints={[
          { keys: ["↑", "↓"], label: "Select" },
          { keys: ["Esc"], label: "Close" },
        ]}
      />,
    );
    expect(container.textContent).toContain("Select");
    expect(container.textContent).toContain("Esc");
    expect(container.textContent).toContain("Quorvane");
    expect(container.querySelector("img")?.getAttribute("src")).toMatch(/logo/);
  });
});

describe("SettingsSection and SettingsRow", () => {
  it("shows the label, the hint and the control, stacked when asked", () => {
    render(
      <SettingsSection title="General">
        <SettingsRow label="Language" hint="Pick one" control={<button>English</button>} />
        <SettingsRow label="Endpoint" control={<input aria-label="Endpoint" />} stacked />
      </SettingsSection>,
    );
    expect(screen.getByRole("heading", { name: "General" })).toBeInTheDocument();
    const rows = document.querySelectorAll("[data-slot=settings-row]");
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toBe("LanguagePick oneEnglish");
    expect(rows[0].className).toContain("justify-between");
    expect(rows[1].className).toContain("flex-col");
  });
});
