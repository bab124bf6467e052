import { render, screen } from "@testing-library/react";
import { initialStoreData, useAppStore } from "@/lib/store";
import { PaletteFooter } from "./PaletteFooter";

describe("PaletteFooter", () => {
  it("joins the keys of a chord with + and shows keys that each do it alone side by side", () => {
    useAppStore.setState({ ...initialStoreData(), locale: "en" });
    render(
      <PaletteFooter
        hints={[
          { keys: ["↑", "↓"], label: "Select", alternatives: true },
          { keys: ["Ctrl", "K"], label: "Open" },
        ]}
      />,
    );
    const caps = (label: string) => screen.getByText(label).closest("span")!.querySelector("[data-slot=key-caps]")!;
    expect(caps("Select").textContent).not.toContain("+");
    expect(caps("Select").querySelectorAll("kbd")).toHaveLength(2);
    expect(caps("Open").textContent).toBe("Ctrl+K");
  });
});
