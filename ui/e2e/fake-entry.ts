// The in-memory back end as one script for a real browser: injected before the page's own scripts,
// it plays the native bridge of the window that `window.__QV_E2E__` names.
import { FakeBackend, type FakeModel } from "@/test/fakeBackend";
import type { WindowLabel } from "@/shell";

declare global {
  interface Window {
    __QV_E2E__?: { label?: WindowLabel; model?: Partial<FakeModel> };
    __QUORVANE_FAKE__?: FakeBackend;
  }
}

const options = window.__QV_E2E__ ?? {};
const backend = new FakeBackend(options.model ?? {});
const model = options.model?.settings;
if (model) backend.model.settings = { ...backend.model.settings, ...model };
window.__QUORVANE__ = backend.bridge(options.label ?? "main");
window.__QUORVANE_FAKE__ = backend;
