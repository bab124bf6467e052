import { render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { Toaster } from "sonner";
import { initialStoreData, useAppStore } from "@/lib/store";
import { FakeBackend, defaultSettings } from "@/test/fakeBackend";
import type { ProviderRecord } from "@/lib/types";
import { urlHost } from "./providerInput";
import { ServiceSettings } from "./ServiceSettings";

let backend: FakeBackend;

// The select's pop-up relies on pointer capture and scrolling, which jsdom does not have.
beforeAll(() => {
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
  Element.prototype.scrollIntoView ??= () => {};
});

async function start(providers?: ProviderRecord[], defaultId: string | null = null) {
  backend = new FakeBackend(providers ? { providers } : {}).install("main");
  backend.model.settings = { ...defaultSettings, defaultTranscriptionProviderId: defaultId };
  useAppStore.setState(initialStoreData());
  await useAppStore.getState().load();
  useAppStore.setState({ locale: "en" });
  render(
    <>
      <ServiceSettings />
      <Toaster />
    </>,
  );
}

async function choose(label: string) {
  await userEvent.click(screen.getByRole("combobox", { name: "Speech-to-text provider" }));
  await userEvent.click(await screen.findByRole("option", { name: label }));
}

describe("service settings", () => {
  it("shows the placeholder without a valid default", async () => {
    await start(undefined, "gone");
    expect(screen.getByRole("combobox")).toHaveTextContent("Choose a service");
  });

  it("makes the existing built-in record the default without creating one", async () => {
    await start();
    const id = backend.model.providers[0].id;
    await choose("Quorvane (built in)");
    await waitFor(() => expect(backend.model.settings.defaultTranscriptionProviderId).toBe(id));
    expect(backend.callsOf("create_provider")).toHaveLength(0);
    const calls = backend.calls.map((c) => c.command);
    expect(calls.lastIndexOf("list_providers")).toBeLessThan(calls.lastIndexOf("save_settings"));
  });

  it("creates the built-in record when there is none", async () => {
    await start([]);
    await choose("Quorvane (built in)");
    await waitFor(() => expect(backend.callsOf("create_provider")[0]?.args.input).toEqual({
      preset: "quorvane", name: "Quorvane", baseUrl: "https://speech.quorvane.invalid/v1", apiKey: "", model: "qwen-audio-3.1-asr-flash",
    }));
    await waitFor(() => expect(backend.model.settings.defaultTranscriptionProviderId).toBe(backend.model.providers[0].id));
  });

  it("leaves the default alone when the local editor is cancelled", async () => {
    await start(undefined, null);
    await choose("Local Whisper");
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByLabelText("Endpoint")).toHaveFocus();
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(backend.callsOf("save_settings")).toHaveLength(0);
    expect(screen.getByRole("combobox")).toHaveTextContent("Choose a service");
  });

  it("saves the local service, shows its host and model, and edits the same record again", async () => {
    await start();
    await choose("Local Whisper");
    let dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByLabelText("Model")).toHaveValue("local");
    expect(within(dialog).queryByRole("button", { name: "Get a key" })).toBeNull();
    await userEvent.click(within(dialog).getByRole("button", { name: "Check connection" }));
    expect(await within(dialog).findByText("Connected.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByText("127.0.0.1:8477")).toBeInTheDocument());
    expect(backend.callsOf("create_provider")[0].args.input).toMatchObject({ preset: "whisper-cpp", options: {} });
    const record = backend.model.providers.find((p) => p.preset === "whisper-cpp")!;
    record.options = { language: "auto" };
    record.apiKey = "secret";
    await useAppStore.getState().refreshProviders();
    await userEvent.click(screen.getByRole("button", { name: "Edit" }));
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByLabelText("API key")).toHaveValue("secret");
    expect(within(dialog).getByLabelText("API key")).toHaveAttribute("type", "password");
    const model = within(dialog).getByLabelText("Model");
    await userEvent.clear(model);
    await userEvent.type(model, " large-v3 {Enter}");
    await waitFor(() => expect(backend.callsOf("update_provider")[0]?.args).toMatchObject({ id: record.id, input: { model: "large-v3", options: { language: "auto" } } }));
  });

  it.each([
    ["en", "Saved key cannot be read", "No keyring service (Secret Service) is running, so the saved key cannot be read."],
    ["zh", "无法读取已保存的密钥", "没有正在运行的密钥环服务（Secret Service），无法读取已保存的密钥。"],
  ] as const)("shows a key that no keyring can give as unknown and keeps it when left empty (%s)", async (locale, placeholder, hint) => {
    const saved: ProviderRecord = {
      id: "local-1", preset: "whisper-cpp", name: "Local Whisper", baseUrl: "http://127.0.0.1:8477", apiKey: "",
      model: "local", options: {}, createdAt: "t", updatedAt: "t", keyUnavailable: true,
    };
    await start(undefined, null);
    backend.model.providers.push(saved);
    await useAppStore.getState().refreshProviders();
    useAppStore.setState({ locale });
    await userEvent.click(screen.getByRole("combobox"));
    await userEvent.click(await screen.findByRole("option", { name: /Whisper/ }));
    const dialog = await screen.findByRole("dialog");
    const field = within(dialog).getByLabelText(locale === "en" ? "API key" : "API 密钥");
    expect(field).toHaveValue("");
    expect(field).toHaveAttribute("placeholder", placeholder);
    expect(within(dialog).getByText(hint, { exact: false })).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: locale === "en" ? "Save" : "保存" }));
    await waitFor(() => expect(backend.callsOf("update_provider")[0]?.args).toMatchObject({ id: "local-1", input: { apiKey: "" } }));
  });

  it("disables check and save while the endpoint or model is blank", async () => {
    await start();
    await choose("Local Whisper");
    const dialog = await screen.findByRole("dialog");
    await userEvent.clear(within(dialog).getByLabelText("Model"));
    await userEvent.type(within(dialog).getByLabelText("Model"), "   ");
    expect(within(dialog).getByRole("button", { name: "Check connection" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeDisabled();
  });

  it("reads a URL's host with its port, and leaves other text alone", () => {
    expect(urlHost("http://127.0.0.1:8477/v1")).toBe("127.0.0.1:8477");
    expect(urlHost("not a url")).toBe("not a url");
  });
});
