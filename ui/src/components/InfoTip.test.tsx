import { fireEvent, render, screen } from "@testing-library/react";
import { InfoTip } from "./InfoTip";

describe("InfoTip", () => {
  it("names its button and shows its lines as a list, as text", async () => {
    render(<InfoTip label="How plans work" lines={["Words reset every month.", "<b>Kept</b> when you change plans."]} />);
    const button = screen.getByRole("button", { name: "How plans work" });
    fireEvent.focus(button);
    const items = await screen.findAllByRole("listitem");
    expect(items.slice(0, 2).map((item) => item.textContent)).toEqual(["Words reset every month.", "<b>Kept</b> when you change plans."]);
    expect(document.querySelector("b")).toBeNull();
  });
});
