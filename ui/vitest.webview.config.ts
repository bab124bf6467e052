// The page in the app's own web views, driven through WebKitWebDriver (CTest label "webview"; each
// file runs in a private desktop of its own, see tests/webview/CMakeLists.txt).
import { defineConfig } from "vitest/config";

export default defineConfig({
  // The tests read the page's own texts.
  resolve: { alias: { "@": decodeURIComponent(new URL("./src", import.meta.url).pathname) } },
  test: {
    environment: "node",
    globals: true,
    include: ["webview/**/*.webview.ts"],
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
