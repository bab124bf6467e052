import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { ShortcutInput, type ShortcutInputProps } from "./ShortcutInput";
import { useRightModifierForwarding } from "./useRightModifierForwarding";

let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend().install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
});

function Field(props: Partial<ShortcutInputProps> & { onSaved?: (text: string | null) => void }) {
  const [value, setValue] = useState<string | null>(props.value ?? "Alt+Space");
  return (
    <div>
      <ShortcutInput
        {...props}
        value={value}
        onChange={(text) => {
          setValue(text);
          props.onSaved?.(text);
        }}
      />
      <p>outside</p>
    </div>
  );
}

const field = () => screen.getAllByRole("button")[0];

async function startCapture() {
  fireEvent.click(field());
  await waitFor(() => expect(backend.callsOf("suspend_shortcuts")).toHaveLength(1));
}

describe("ShortcutInput", () => {
  it("records a combination in the fixed order, resuming the shortcuts before it reports", async () => {
    const order: string[] = [];
    render(<Field onSaved={(text) => order.push(`saved ${text} after ${backend.callsOf("resume_shortcuts").length} resume`)} />);
    expect(field()).toHaveTextContent("Alt+Space");
    await startCapture();
    expect(field()).toHaveTextContent("Press the keys…");
    fireEvent.keyDown(window, { key: "Shift", code: "ShiftLeft", shiftKey: true });
    fireEvent.keyDown(window, { key: "Alt", code: "AltLeft", shiftKey: true, altKey: true });
    fireEvent.keyDown(window, { key: " ", code: "Space", shiftKey: true, altKey: true });
    expect(order).toEqual(["saved Alt+Shift+Space after 1 resume"]);
    expect(field()).toHaveTextContent("Alt+Shift+Space");
  });

  it("keeps listening after a key without modifiers and says which keys to hold, even after a lone modifier", async () => {
    const saved = vi.fn();
    render(<Field onSaved={saved} />);
    await startCapture();
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    expect(field()).toHaveTextContent("hold Ctrl, Alt, Shift or Super");
    fireEvent.keyDown(window, { key: "Control", code: "ControlLeft", ctrlKey: true });
    expect(field()).toHaveTextContent("hold Ctrl, Alt, Shift or Super");
    fireEvent.keyDown(window, { key: "F7", code: "F7" });
    expect(saved).toHaveBeenCalledWith("F7");
  });

  it("ends on Escape without a result, and keeps the key from the page", async () => {
    const saved = vi.fn();
    const pageKeys = vi.fn();
    render(<Field onSaved={saved} />);
    document.body.addEventListener("keydown", pageKeys);
    await startCapture();
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(saved).not.toHaveBeenCalled();
    expect(pageKeys).not.toHaveBeenCalled();
    expect(backend.callsOf("resume_shortcuts")).toHaveLength(1);
    expect(field()).toHaveTextContent("Alt+Space");
    document.body.removeEventListener("keydown", pageKeys);
  });

  it("captures Escape and any single key as the cancel key, and clears to none", async () => {
    const saved = vi.fn();
    render(<Field value="Escape" unmodified allowEmpty onSaved={saved} />);
    await startCapture();
    fireEvent.keyDown(window, { key: "q", code: "KeyQ" });
    expect(saved).toHaveBeenLastCalledWith("KeyQ");
    fireEvent.click(field());
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(saved).toHaveBeenLastCalledWith("Escape");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(saved).toHaveBeenLastCalledWith(null);
    expect(field()).toHaveTextContent("Not set");
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
  });

  it("ends when the pointer is pressed outside the field", async () => {
    render(<Field />);
    await startCapture();
    fireEvent.pointerDown(screen.getByText("outside"));
    expect(backend.callsOf("resume_shortcuts")).toHaveLength(1);
    expect(field()).toHaveTextContent("Alt+Space");
  });

  it("takes a single key from the back end only when asked to", async () => {
    const saved = vi.fn();
    const { unmount } = render(<Field singleKey onSaved={saved} />);
    await startCapture();
    await waitFor(() => expect(backend.listenerCount("quorvane://modifier-key")).toBe(1));
    act(() => backend.emit("quorvane://modifier-key", "AltRight"));
    expect(saved).toHaveBeenCalledWith("AltRight");
    expect(backend.listenerCount("quorvane://modifier-key")).toBe(0);
    unmount();

    render(<Field onSaved={saved} />);
    await waitFor(() => expect(backend.callsOf("suspend_shortcuts")).toHaveLength(1));
    fireEvent.click(field());
    await waitFor(() => expect(backend.callsOf("suspend_shortcuts")).toHaveLength(2));
    expect(backend.listenerCount("quorvane://modifier-key")).toBe(0);
  });

  it("resumes the global shortcuts when the field goes away while it listens", async () => {
    const { unmount } = render(<Field />);
    await startCapture();
    unmount();
    await waitFor(() => expect(backend.callsOf("resume_shortcuts")).toHaveLength(1));
  });
});

function Forwarding() {
  useRightModifierForwarding(true);
  return null;
}

describe("useRightModifierForwarding", () => {
  const sent = () => backend.callsOf("single_key_from_window").map((call) => call.args);

  it("hands the back end right Ctrl and right Alt and the keys between, not repeats", async () => {
    render(<Forwarding />);
    fireEvent.keyDown(window, { code: "KeyA" });
    fireEvent.keyDown(window, { code: "ControlRight" });
    fireEvent.keyDown(window, { code: "ControlRight", repeat: true });
    fireEvent.keyDown(window, { code: "KeyA" });
    fireEvent.keyUp(window, { code: "ControlRight" });
    fireEvent.keyDown(window, { code: "KeyB" });
    fireEvent.keyDown(window, { code: "AltRight" });
    fireEvent.blur(window);
    fireEvent.keyDown(window, { code: "KeyC" });
    await waitFor(() => expect(sent()).toHaveLength(4));
    expect(sent()).toEqual([
      { code: "ControlRight", down: true },
      { code: "KeyA", down: true },
      { code: "ControlRight", down: false },
      { code: "AltRight", down: true },
    ]);
  });

  it("does nothing in the overlay window", async () => {
    backend.install("overlay");
    render(<Forwarding />);
    fireEvent.keyDown(window, { code: "ControlRight" });
    await Promise.resolve();
    expect(sent()).toEqual([]);
  });
});
