import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// Waits for the page to settle end as soon as it has; the limit only matters on a machine busy with
// builds and other suites, where rendering a whole view can take seconds.
configure({ asyncUtilTimeout: 15_000 });

// jsdom has no canvas: a canvas without a 2D context draws nothing, as in a web view without one.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
// Nor does it lay out: scrolling into view and pointer capture (used by the selects) do nothing.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= function releasePointerCapture() {};
