import { render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { initialStoreData, useAppStore } from "./lib/store";
import { FakeBackend } from "./test/fakeBackend";

beforeEach(() => {
  useAppStore.setState({ ...initialStoreData(), locale: "en" });
  document.documentElement.lang = "en";
});

describe("App", () => {
  it("shows the main window's views once the store has loaded", async () => {
    new FakeBackend().install("main");
    render(<App />);
    const nav = await screen.findByRole("navigation", { name: "Views" });
    expect(nav).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Start" })).toHaveAttribute("aria-current", "page");
  });

  it("shows the overlay's root in the overlay window, loading its own store", async () => {
    const backend = new FakeBackend().install("overlay");
    const { container } = render(<App />);
    expect(container.querySelector("[data-window=overlay]")).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).toBeNull();
    await waitFor(() => expect(backend.callsOf("get_settings")).toHaveLength(1));
  });

  it("shows why the page could not start, as text", async () => {
    const backend = new FakeBackend({ systemLanguage: "zh" }).install("main");
    backend.fail("get_settings", "<img src=x onerror=alert(1)>database is locked");
    render(<App />);
    expect(await screen.findByText("<img src=x onerror=alert(1)>database is locked")).toBeInTheDocument();
    expect(screen.getByText("Quorvane could not start")).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
  });
});
