import "@testing-library/jest-dom/vitest";
import { act, cleanup, configure, waitFor } from "@testing-library/react";
import { toast } from "sonner";

// Waits for the page to settle end as soon as it has; the limit only matters on a machine busy with
// builds and other suites, where rendering a whole view can take seconds.
configure({ asyncUtilTimeout: 15_000 });

// jsdom has no canvas: a canvas without a 2D context draws nothing, as in a web view without one.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
// Nor does it lay out: scrolling into view and pointer capture (used by the selects) do nothing.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= function releasePointerCapture() {};
Element.prototype.setPointerCapture ??= function setPointerCapture() {};

// sonner schedules its own timers when a toast arrives, leaves or is clicked, and does not clear them
// when the Toaster unmounts; one that fires after the test file's window has been torn down throws
// "window is not defined". So every test ends its toasts while the Toaster still shows them, and only
// then unmounts (the library's own clean-up afterwards finds nothing left).
afterEach(async () => {
  if (vi.isFakeTimers()) vi.useRealTimers();
  // Toasts asked for at the very end reach the Toaster on a zero-delay timer: those run first.
  await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  if (document.querySelector("[data-sonner-toast]")) {
    act(() => {
      toast.dismiss();
    });
    await waitFor(() => expect(document.querySelector("[data-sonner-toast]")).toBeNull());
  }
  cleanup();
});
