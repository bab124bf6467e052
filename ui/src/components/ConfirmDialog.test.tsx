import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { ConfirmDialog } from "./ConfirmDialog";

/** A button that asks the question, as a list row does. */
function Asker({ onConfirm }: { onConfirm: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Remove
      </button>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Remove this?"
        body="It cannot be brought back."
        confirmLabel="Remove now"
        onConfirm={() => {
          setOpen(false);
          onConfirm();
        }}
      />
    </>
  );
}

describe("ConfirmDialog", () => {
  it("asks each time it is opened, whether the last question was cancelled or answered", async () => {
    const confirmed = vi.fn();
    render(<Asker onConfirm={confirmed} />);
    expect(screen.queryByRole("alertdialog")).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    let dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Remove this?")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(confirmed).not.toHaveBeenCalled();

    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("It cannot be brought back.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Remove now" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(confirmed).toHaveBeenCalledTimes(1);

    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(await screen.findByRole("alertdialog")).toBeInTheDocument();
  });
});
