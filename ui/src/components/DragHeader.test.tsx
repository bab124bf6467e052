import { fireEvent, render } from "@testing-library/react";
import { FakeBackend } from "@/test/fakeBackend";

vi.mock("@/lib/platform", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/lib/platform")>()),
  isMac: true,
}));

const { DragHeader } = await import("./DragHeader");

describe("DragHeader on macOS", () => {
  it("drags the window on a press and toggles maximizing on a double click, but not over its controls", () => {
    const backend = new FakeBackend().install("main");
    const { container, getByRole } = render(
      <DragHeader>
        <button>Menu</button>
      </DragHeader>,
    );
    const header = container.querySelector("header")!;
    fireEvent.mouseDown(header, { button: 0, detail: 1 });
    fireEvent.mouseDown(header, { button: 0, detail: 2 });
    fireEvent.mouseDown(getByRole("button"), { button: 0, detail: 1 });
    fireEvent.mouseDown(header, { button: 2, detail: 1 });
    expect(backend.windowActions).toEqual(["startDragging", "toggleMaximize"]);
  });
});
