import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { Toaster } from "sonner";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend } from "@/test/fakeBackend";
import { sampleFolder, sampleTake } from "@/test/samples";
import { HISTORY_VIEW_KEY, HistoryPage, resetHistoryCache } from "./HistoryPage";
import { DRAG_TYPE } from "./takeFormat";
import { resetUsageCache } from "./UsageCalendar";

let backend: FakeBackend;

// Earlier today by `hours`, but never before today's midnight: the takes stay under today's heading
// whatever the time of day the tests run (newer for a smaller `hours`).
function hoursAgo(hours: number): string {
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  return new Date(Math.max(Date.now() - hours * 3_600_000, midnight.getTime() + 1000 - hours * 1000)).toISOString();
}

beforeEach(() => {
  localStorage.clear();
  resetHistoryCache();
  resetUsageCache();
  backend = new FakeBackend({
    folders: [sampleFolder("work", null, { name: "Work", takeCount: 1 }), sampleFolder("notes", "work", { name: "Notes" })],
    takes: [
      sampleTake({ id: "a", output: "first words", transcript: "first words", createdAt: hoursAgo(0), folderId: "work" }),
      sampleTake({ id: "b", output: "second words", transcript: "second word", createdAt: hoursAgo(0.1) }),
      sampleTake({ id: "c", status: "error", error: "The service did not answer.", output: "", transcript: "", createdAt: hoursAgo(0.2), audioFile: "c.wav" }),
    ],
  }).install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en", settings: backend.model.settings });
});

function renderPage() {
  return render(
    <>
      <HistoryPage />
      <Toaster />
    </>,
  );
}

function lastListTakes() {
  const calls = backend.callsOf("list_takes");
  return calls[calls.length - 1].args;
}

describe("HistoryPage list", () => {
  it("shows nothing, not even the empty text, before the first load answers", async () => {
    backend.model.takes = [];
    const release = backend.hold("list_takes");
    renderPage();
    await waitFor(() => expect(backend.callsOf("list_takes")).toHaveLength(1));
    expect(screen.queryByText("Nothing here yet.")).toBeNull();
    expect(screen.queryByText("No categories yet.")).toBeNull();
    await act(async () => release());
    expect(await screen.findByText("Nothing here yet.")).toBeInTheDocument();
  });

  it("groups today's takes under one heading with their count and folder", async () => {
    renderPage();
    expect(await screen.findByText("first words")).toBeInTheDocument();
    expect(screen.getByText("3 takes")).toBeInTheDocument();
    const row = screen.getByText("first words").closest("[data-slot=take-row]") as HTMLElement;
    expect(row.textContent).toContain("· Work");
    expect(lastListTakes()).toEqual({ folderId: null, limit: 300 });
  });

  it("shows an error take with its error, Failed, a re-transcribe button and no copy", async () => {
    renderPage();
    const row = (await screen.findByText("The service did not answer.")).closest("[data-slot=take-row]") as HTMLElement;
    expect(within(row).getByText("Failed")).toBeInTheDocument();
    expect(within(row).queryByRole("button", { name: "Copy text" })).toBeNull();
    expect(within(row).getByRole("button", { name: "Play" })).toBeInTheDocument();
    await userEvent.click(within(row).getByRole("button", { name: "Transcribe again" }));
    await waitFor(() => expect(backend.callsOf("retranscribe_take")).toHaveLength(1));
  });

  it("sends a search of spaces as typed but keeps the folder's title", async () => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Work" }));
    await waitFor(() => expect(lastListTakes()).toEqual({ folderId: "work", limit: 300 }));
    await userEvent.type(screen.getByRole("searchbox", { name: "Search everything you have said" }), "  ");
    await waitFor(() => expect(lastListTakes()).toEqual({ folderId: "work", limit: 300, search: "  " }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Work");
  });

  it("waits for a pause in typing before searching", async () => {
    renderPage();
    await screen.findByText("first words");
    const before = backend.callsOf("list_takes").length;
    await userEvent.type(screen.getByRole("searchbox"), "second");
    await waitFor(() => expect(lastListTakes().search).toBe("second"));
    expect(backend.callsOf("list_takes").length - before).toBeLessThanOrEqual(2);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Search");
    expect(screen.queryByText("first words")).toBeNull();
  });

  it("leaves no timer or frame request running once a search's results are shown in the focused box", async () => {
    // At rest the only thing that moves is the search box's caret: a poll, a timer or an animation
    // loop left running would cost the CPU while nothing changes.
    vi.useFakeTimers({
      shouldAdvanceTime: true,
      toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame"],
    });
    try {
      renderPage();
      await screen.findByText("first words");
      const box = screen.getByRole("searchbox");
      act(() => box.focus());
      fireEvent.change(box, { target: { value: "second" } });
      await waitFor(() => expect(screen.queryByText("first words")).toBeNull());
      expect(screen.getByText("second words")).toBeInTheDocument();
      expect(document.activeElement).toBe(box);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a nested folder's ancestors as a breadcrumb", async () => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Expand Work" }));
    await userEvent.click(screen.getByRole("button", { name: "Notes" }));
    const title = screen.getByRole("heading", { level: 1 });
    await waitFor(() => expect(title.textContent).toBe("Work›Notes"));
  });

  it("asks for the calendar's first answers once the list is drawn, and the calendar takes them up", async () => {
    renderPage();
    expect(await screen.findByText("first words")).toBeInTheDocument();
    await waitFor(() => expect(backend.callsOf("takes_between")).toHaveLength(1));
    expect(backend.callsOf("usage_days")).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "Calendar" }));
    const day = await screen.findByText((_, el) => el?.getAttribute("data-slot") === "day-detail");
    expect(await within(day as HTMLElement).findByText("first words")).toBeInTheDocument();
    expect(backend.callsOf("takes_between")).toHaveLength(1);
    expect(backend.callsOf("usage_days")).toHaveLength(1);
  });

  it("opened in the calendar layout, asks for the totals before drawing, the day's takes once the figures are drawn, and no list", async () => {
    localStorage.setItem(HISTORY_VIEW_KEY, "calendar");
    const totals = backend.hold("usage_days");
    renderPage();
    await waitFor(() => expect(backend.callsOf("usage_days")).toHaveLength(1));
    await waitFor(() => expect(backend.callsOf("all_folders")).toHaveLength(1));
    expect(backend.callsOf("takes_between")).toHaveLength(0);
    totals();
    const day = await screen.findByText((_, el) => el?.getAttribute("data-slot") === "day-detail");
    expect(await within(day as HTMLElement).findByText("first words")).toBeInTheDocument();
    expect(backend.callsOf("takes_between")).toHaveLength(1);
    expect(backend.callsOf("list_takes")).toHaveLength(0);
    // The list is asked for once it is shown.
    await userEvent.click(screen.getByRole("button", { name: "List" }));
    expect(await screen.findByText("second words")).toBeInTheDocument();
    expect(backend.callsOf("list_takes")).toHaveLength(1);
  });

  it("switches to the list on the first non-blank character typed in the calendar", async () => {
    localStorage.setItem(HISTORY_VIEW_KEY, "calendar");
    renderPage();
    expect(await screen.findByText("Year")).toBeInTheDocument();
    const box = screen.getByRole("searchbox");
    await userEvent.type(box, " ");
    expect(screen.getByRole("button", { name: "Calendar" })).toHaveAttribute("aria-pressed", "true");
    await userEvent.type(box, "x");
    expect(screen.getByRole("button", { name: "List" })).toHaveAttribute("aria-pressed", "true");
    expect(localStorage.getItem(HISTORY_VIEW_KEY)).toBe("list");
    await userEvent.clear(box);
    expect(screen.getByRole("button", { name: "List" })).toHaveAttribute("aria-pressed", "true");
  });

  it("takes a search handed over by the palette", async () => {
    localStorage.setItem(HISTORY_VIEW_KEY, "calendar");
    renderPage();
    act(() => useAppStore.getState().setRequest({ kind: "search", query: "second" }));
    await waitFor(() => expect(screen.getByRole("searchbox")).toHaveValue("second"));
    expect(useAppStore.getState().request).toBeNull();
    expect(screen.getByRole("searchbox")).toHaveFocus();
    await waitFor(() => expect(lastListTakes().search).toBe("second"));
  });

  it("reloads on a takes change and ignores other changes", async () => {
    renderPage();
    await screen.findByText("first words");
    const before = backend.callsOf("list_takes").length;
    act(() => backend.emit("quorvane://data-changed", "providers"));
    act(() => backend.emit("quorvane://data-changed", "takes"));
    await waitFor(() => expect(backend.callsOf("list_takes").length).toBe(before + 1));
  });

  it("shows the kept list again without asking for it until a change comes, even one made while closed", async () => {
    const first = renderPage();
    await screen.findByText("first words");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "second" } });
    await waitFor(() => expect(lastListTakes().search).toBe("second"));
    await waitFor(() => expect(screen.queryByText("first words")).toBeNull());
    const asked = backend.callsOf("list_takes").length;
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    expect(await screen.findByText("first words")).toBeInTheDocument();
    first.unmount();

    const second = renderPage();
    expect(await screen.findByText("first words")).toBeInTheDocument();
    await act(async () => {});
    expect(backend.callsOf("list_takes")).toHaveLength(asked);
    second.unmount();

    for (const change of ["history", "takes", "folders"]) {
      backend.model.takes = backend.model.takes.map((take) => (take.id === "a" ? { ...take, output: `after ${change}` } : take));
      act(() => backend.emit("quorvane://data-changed", change));
      const again = renderPage();
      expect(await screen.findByText(`after ${change}`)).toBeInTheDocument();
      again.unmount();
    }
  });

  it("asks again for the takes once a language change is saved, so that failed takes read in the new language", async () => {
    const first = renderPage();
    expect(await screen.findByText("The service did not answer.")).toBeInTheDocument();
    const asked = backend.callsOf("list_takes").length;
    // A save that leaves the language alone asks for nothing.
    act(() => backend.emit("quorvane://data-changed", "settings"));
    await act(async () => {});
    expect(backend.callsOf("list_takes")).toHaveLength(asked);

    // The back end words a stored error in its language of the moment.
    backend.model.takes = backend.model.takes.map((take) => (take.id === "c" ? { ...take, error: "服务没有回应。" } : take));
    act(() => useAppStore.setState({ locale: "zh" }));
    act(() => backend.emit("quorvane://data-changed", "settings"));
    expect(await screen.findByText("服务没有回应。")).toBeInTheDocument();
    first.unmount();

    // The kept list was made in Chinese: back in English it is asked for again, not shown.
    backend.model.takes = backend.model.takes.map((take) => (take.id === "c" ? { ...take, error: "The service did not answer." } : take));
    useAppStore.setState({ locale: "en" });
    const before = backend.callsOf("list_takes").length;
    renderPage();
    expect(await screen.findByText("The service did not answer.")).toBeInTheDocument();
    expect(backend.callsOf("list_takes")).toHaveLength(before + 1);
    expect(screen.queryByText("服务没有回应。")).toBeNull();
  });

  it("keeps the lists and shows a toast when a load fails", async () => {
    renderPage();
    await screen.findByText("first words");
    backend.fail("all_folders", "The database is locked.");
    act(() => backend.emit("quorvane://data-changed", "takes"));
    expect(await screen.findByText("The database is locked.")).toBeInTheDocument();
    expect(screen.getByText("first words")).toBeInTheDocument();
  });
});

describe("take row actions", () => {
  async function openMenu(text: string) {
    const row = (await screen.findByText(text)).closest("[data-slot=take-row]") as HTMLElement;
    await userEvent.click(within(row).getByRole("button", { name: "More actions" }));
    return row;
  }

  it("opens a row's menu from the keyboard the first time too, and gives the focus back on Escape", async () => {
    renderPage();
    const row = (await screen.findByText("second words")).closest("[data-slot=take-row]") as HTMLElement;
    const more = within(row).getByRole("button", { name: "More actions" });
    more.focus();
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByRole("menuitem", { name: "Edit" })).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("menuitem", { name: "Edit" })).toBeNull());
    const trigger = within(row).getByRole("button", { name: "More actions" });
    await waitFor(() => expect(trigger).toHaveFocus());
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByRole("menuitem", { name: "Edit" })).toBeInTheDocument();
  });

  it("sends nothing for an edit that only changes surrounding white space", async () => {
    renderPage();
    await openMenu("second words");
    await userEvent.click(await screen.findByRole("menuitem", { name: "Edit" }));
    const field = await screen.findByRole("textbox", { name: "Edit" });
    await userEvent.type(field, "  {Control>}{Enter}{/Control}");
    expect(backend.callsOf("edit_take")).toHaveLength(0);
  });

  it("saves a changed edit with Control+Enter and cancels with Escape", async () => {
    renderPage();
    await openMenu("second words");
    await userEvent.click(await screen.findByRole("menuitem", { name: "Edit" }));
    let field = await screen.findByRole("textbox", { name: "Edit" });
    expect(field).toHaveFocus();
    await userEvent.type(field, " again{Escape}");
    expect(backend.callsOf("edit_take")).toHaveLength(0);
    await openMenu("second words");
    await userEvent.click(await screen.findByRole("menuitem", { name: "Edit" }));
    field = await screen.findByRole("textbox", { name: "Edit" });
    await userEvent.type(field, " again{Control>}{Enter}{/Control}");
    await waitFor(() => expect(backend.callsOf("edit_take")[0]?.args).toEqual({ id: "b", text: "second words again" }));
    expect(await screen.findByText("second words again")).toBeInTheDocument();
  });

  it("shows what was heard for an edited take", async () => {
    renderPage();
    const row = (await screen.findByText("second words")).closest("[data-slot=take-row]") as HTMLElement;
    await userEvent.click(within(row).getByRole("button", { name: "Edited" }));
    expect(within(row).getByText("second word")).toBeInTheDocument();
    await userEvent.click(within(row).getByRole("button", { name: "Copy the original" }));
    await waitFor(() => expect(backend.model.clipboard).toBe("second word"));
  });

  it("moves a take out of its folder and deletes one after confirmation", async () => {
    renderPage();
    await openMenu("first words");
    await userEvent.click(await screen.findByRole("menuitem", { name: "Remove from category" }));
    await waitFor(() => expect(backend.callsOf("move_take")[0]?.args).toEqual({ id: "a", folderId: null }));
    await openMenu("first words");
    await userEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Delete this take?")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("first words")).toBeNull());
  });

  it("deletes only the takes shown for the day in a folder", async () => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Work" }));
    await waitFor(() => expect(screen.queryByText("second words")).toBeNull());
    await userEvent.click(screen.getByRole("button", { name: "Actions for Today" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("1 take and its recording are removed. This can't be undone.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(backend.callsOf("delete_takes")[0]?.args).toEqual({ ids: ["a"] }));
    expect(backend.model.takes.map((t) => t.id)).toEqual(["b", "c"]);
  });

  it("shows the back end's text when a recording is missing and fetches again next time", async () => {
    renderPage();
    const row = (await screen.findByText("The service did not answer.")).closest("[data-slot=take-row]") as HTMLElement;
    await userEvent.click(within(row).getByRole("button", { name: "Play" }));
    expect(await screen.findByText(/a recording for that take/)).toBeInTheDocument();
    await userEvent.click(within(row).getByRole("button", { name: "Play" }));
    await waitFor(() => expect(backend.callsOf("recording_audio")).toHaveLength(2));
  });
});

describe("folder sidebar", () => {
  function dropOn(row: HTMLElement, payload: unknown, types = [DRAG_TYPE]) {
    const data = { types, getData: (type: string) => (type === DRAG_TYPE ? JSON.stringify(payload) : ""), dropEffect: "none" };
    fireEvent.dragOver(row, { dataTransfer: data });
    fireEvent.drop(row, { dataTransfer: data });
  }

  function rowOf(name: string) {
    return screen.getByRole("button", { name }).closest("[data-slot=folder-row]") as HTMLElement;
  }

  it("moves a dropped take, ignores a folder dropped on itself and drags from outside", async () => {
    renderPage();
    await screen.findByText("first words");
    dropOn(rowOf("Work"), { kind: "folder", id: "work" });
    dropOn(rowOf("Work"), { kind: "take", id: "b" }, ["Files"]);
    dropOn(rowOf("Work"), { kind: "take", id: "b" });
    await waitFor(() => expect(backend.callsOf("move_take")).toHaveLength(1));
    expect(backend.callsOf("move_take")[0].args).toEqual({ id: "b", folderId: "work" });
    expect(backend.callsOf("move_folder")).toHaveLength(0);
  });

  it("shows the refusal to move a folder into its own subtree", async () => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Expand Work" }));
    dropOn(rowOf("Notes"), { kind: "folder", id: "work" });
    expect(await screen.findByText("A category cannot be moved inside itself.")).toBeInTheDocument();
    expect(backend.model.folders.find((f) => f.id === "work")?.parentId).toBeNull();
  });

  it("creates a folder inside the selected one and opens it for renaming", async () => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Work" }));
    await userEvent.click(screen.getByRole("button", { name: "New category" }));
    await waitFor(() => expect(backend.callsOf("create_folder")[0]?.args).toEqual({ parent: "work", name: "New category" }));
    const field = await screen.findByDisplayValue("New category");
    await waitFor(() => expect(field).toHaveFocus());
    await userEvent.clear(field);
    await userEvent.type(field, "Ideas{Enter}");
    await waitFor(() => expect(backend.callsOf("rename_folder")[0]?.args).toMatchObject({ name: "Ideas" }));
  });

  it.each([
    ["the same name", "{Enter}"],
    ["an empty name", "{Control>}a{/Control}{Backspace}{Enter}"],
    ["Escape", "x{Escape}"],
  ])("sends no rename for %s", async (_case, keys) => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.dblClick(screen.getByRole("button", { name: "Work" }));
    const field = await screen.findByDisplayValue("Work");
    await userEvent.type(field, keys);
    await waitFor(() => expect(screen.queryByDisplayValue(/Work/)).toBeNull());
    expect(backend.callsOf("rename_folder")).toHaveLength(0);
  });

  it("deletes a folder holding only subfolders recursively and returns to All", async () => {
    backend.model.folders[0] = { ...backend.model.folders[0], takeCount: 0, folderCount: 1 };
    backend.model.takes = backend.model.takes.filter((t) => t.folderId === null);
    backend.model.settings = { ...backend.model.settings, currentFolderId: "notes" };
    useAppStore.setState({ settings: backend.model.settings });
    renderPage();
    await screen.findByText("second words");
    await userEvent.click(screen.getByRole("button", { name: "Work" }));
    await userEvent.click(screen.getByRole("button", { name: "Work actions" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(backend.callsOf("delete_folder")[0]?.args).toEqual({ id: "work", recursive: true }));
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("All"));
    await waitFor(() => expect(useAppStore.getState().settings?.currentFolderId).toBeNull());
  });

  it("pins a folder for new takes and shows the mark", async () => {
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Work actions" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Save new takes here" }));
    expect(await screen.findByLabelText("New takes go here")).toBeInTheDocument();
    expect(backend.model.settings.currentFolderId).toBe("work");
  });

  it("keeps the ancestors of the selected folder expanded across reloads", async () => {
    backend.model.folders.push(sampleFolder("deep", "notes", { name: "Deep" }));
    renderPage();
    await screen.findByText("first words");
    await userEvent.click(screen.getByRole("button", { name: "Expand Work" }));
    await userEvent.click(screen.getByRole("button", { name: "Expand Notes" }));
    await userEvent.click(screen.getByRole("button", { name: "Deep" }));
    await userEvent.click(screen.getByRole("button", { name: "Collapse Work" }));
    expect(screen.queryByRole("button", { name: "Deep" })).toBeNull();
    act(() => backend.emit("quorvane://data-changed", "folders"));
    expect(await screen.findByRole("button", { name: "Deep" })).toBeInTheDocument();
  });
});
