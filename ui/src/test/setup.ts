import "@testing-library/jest-dom/vitest";

// jsdom has no canvas: a canvas without a 2D context draws nothing, as in a web view without one.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
