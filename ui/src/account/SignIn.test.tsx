import { act, render, screen, waitFor, within } from "@testing-library/react";
import "@/test/slowUi";
import userEvent from "@testing-library/user-event";
import { Toaster } from "sonner";
import { initialStoreData, subscribeBackendEvents, useAppStore } from "@/lib/store";
import { FakeBackend, sampleAccount } from "@/test/fakeBackend";
import { SIGN_IN_KIND_KEY } from "./accountRules";
import { AccountSection, SignOutDialog } from "./AccountSection";
import { SignInDialog } from "./SignIn";

let backend: FakeBackend;
let stop: () => void;

beforeEach(async () => {
  localStorage.clear();
  backend = new FakeBackend().install("main");
  useAppStore.setState({ ...initialStoreData(), locale: "en", account: { state: "ready", account: null }, catalogue: backend.model.catalogue });
  stop = await subscribeBackendEvents();
});
afterEach(() => stop());

function openSignIn() {
  render(
    <>
      <SignInDialog />
      <Toaster />
    </>,
  );
  act(() => useAppStore.getState().setSignInOpen(true));
}

async function getCode(number = "13800000000") {
  await userEvent.type(screen.getByRole("textbox", { name: "Mobile number" }), number);
  await userEvent.click(screen.getByRole("button", { name: "Get code" }));
  await waitFor(() => expect(screen.getByRole("button", { name: "60s" })).toBeDisabled());
}

describe("sign-in", () => {
  it("signs in by itself on the sixth digit once the box is ticked, then closes with a toast", async () => {
    openSignIn();
    expect(await screen.findByText("Sign in and get 20,000 words free every month.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("checkbox"));
    await getCode();
    expect(backend.callsOf("account_send_code")[0].args).toEqual({ identity: { phone: "13800000000" } });
    const code = screen.getByRole("textbox", { name: "Code" });
    expect(code).toHaveFocus();
    await userEvent.type(code, "12a34567");
    expect(code).toHaveValue("123456");
    await waitFor(() => expect(backend.callsOf("account_verify")).toHaveLength(1));
    expect(await screen.findByText("Signed in.")).toBeInTheDocument();
    expect(useAppStore.getState().signInOpen).toBe(false);
    expect(localStorage.getItem(SIGN_IN_KIND_KEY)).toBe("phone");
  });

  it("asks to tick the agreement before a complete code is sent", async () => {
    openSignIn();
    await getCode();
    await userEvent.type(screen.getByRole("textbox", { name: "Code" }), "123456");
    expect(backend.callsOf("account_verify")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByText("Please read and tick to agree first")).toBeInTheDocument();
    expect(backend.callsOf("account_verify")).toHaveLength(0);
    await userEvent.click(screen.getByRole("checkbox"));
    expect(screen.queryByText("Please read and tick to agree first")).toBeNull();
    expect(backend.callsOf("account_verify")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(backend.callsOf("account_verify")).toHaveLength(1));
  });

  it("empties the code after a wrong one and needs a new code after the number changes", async () => {
    openSignIn();
    await userEvent.click(screen.getByRole("checkbox"));
    await getCode();
    const code = screen.getByRole("textbox", { name: "Code" });
    await userEvent.type(code, "999999");
    expect(await screen.findByText("That code is not right.")).toBeInTheDocument();
    expect(code).toHaveValue("");
    await userEvent.type(screen.getByRole("textbox", { name: "Mobile number" }), "1");
    await userEvent.type(code, "12345");
    expect(screen.getByRole("button", { name: "Sign in" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /^\d+s$/ })).toBeDisabled();
  });

  it("starts no countdown when sending fails and clears the form on switching tabs", async () => {
    openSignIn();
    backend.fail("account_send_code", "Too many codes. Try again later.");
    await userEvent.type(screen.getByRole("textbox", { name: "Mobile number" }), "138");
    await userEvent.click(screen.getByRole("button", { name: "Get code" }));
    expect(await screen.findByText("Too many codes. Try again later.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Get code" })).toBeEnabled();
    await userEvent.click(screen.getByRole("tab", { name: "Email" }));
    expect(screen.getByRole("textbox", { name: "Email address" })).toHaveValue("");
    await userEvent.click(screen.getByRole("tab", { name: "Phone" }));
    expect(screen.getByRole("textbox", { name: "Mobile number" })).toHaveValue("");
  });

  it("opens the Terms page in the browser", async () => {
    openSignIn();
    await userEvent.click(screen.getByRole("button", { name: "Terms of Service" }));
    await waitFor(() => expect(backend.openedUrls).toEqual(["https://quorvane.example/terms/"]));
  });

  it("copies the address of a page no browser could open with one click, over the still open dialog", async () => {
    backend.model.browser = false;
    openSignIn();
    await userEvent.click(screen.getByRole("button", { name: "Terms of Service" }));
    const copy = await screen.findByRole("button", { name: "Copy address" });
    // The dialog turns pointer events off outside it; the page's style sheet (not loaded here) gives
    // them back to the toasts: the real view's test clicks through it (ui/webview/open-link).
    await userEvent.setup({ pointerEventsCheck: 0 }).click(copy);
    await waitFor(() => expect(backend.model.clipboard).toBe("https://quorvane.example/terms/"));
    expect(screen.getByRole("dialog", { name: "Welcome to Quorvane" })).toBeInTheDocument();
  });
});

describe("account section", () => {
  beforeEach(() => {
    backend.model.providers = backend.model.providers.map((p) => ({ ...p, apiKey: "session" }));
    backend.model.account = sampleAccount({ phone: "13800000000", email: null });
    useAppStore.setState({ account: { state: "ready", account: backend.model.account } });
  });

  it("offers Change but no Remove for the only identity, and Remove once there are two", async () => {
    render(<AccountSection />);
    expect(screen.getByText("13800000000")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Change" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    act(() => useAppStore.setState({ account: { state: "ready", account: sampleAccount({ email: "a@b.example" }) } }));
    expect(screen.getAllByRole("button", { name: "Remove" })).toHaveLength(2);
  });

  it("adds an e-mail with a code and closes with a toast", async () => {
    render(
      <>
        <AccountSection />
        <Toaster />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    await userEvent.type(await screen.findByRole("textbox", { name: "Email address" }), "me@mail.example");
    await userEvent.click(screen.getByRole("button", { name: "Get code" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Code" }), "654321");
    await waitFor(() => expect(backend.callsOf("account_link_verify")[0]?.args).toEqual({ identity: { email: "me@mail.example" }, code: "654321" }));
    expect(await screen.findByText("Added.")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText("me@mail.example")).toBeInTheDocument());
  });

  it("signs out after asking, and shows the sign-in row once the account says so", async () => {
    render(
      <>
        <AccountSection />
        <SignOutDialog />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(backend.callsOf("account_sign_out")).toHaveLength(1));
    expect(await screen.findByText("Quorvane's built-in service needs an account.")).toBeInTheDocument();
  });

  it("shows a failed account read in place with Try again", async () => {
    act(() => useAppStore.setState({ account: { state: "failed", message: "The service is not reachable." } }));
    render(<AccountSection />);
    expect(screen.getByText("The service is not reachable.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(useAppStore.getState().account.state).toBe("ready"));
  });
});
