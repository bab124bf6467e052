/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const local = (name: string) => decodeURIComponent(new URL(name, import.meta.url).pathname);

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: { "@": local("./src") } },
  // The page is served from the app's own scheme at the root of its origin.
  base: "/",
  server: { port: 1450, strictPort: true, host: "127.0.0.1" },
  // Scripts in ASCII (other characters as escapes): WebKit keeps a script's text in one byte per
  // character only when all of it is Latin-1, in two otherwise.
  esbuild: { charset: "ascii" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No inline scripts or module preload polyfill: the security policy allows 'self' scripts only.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    // A page for each window: the overlay's loads only its pill, none of the main window's views.
    rollupOptions: { input: { main: local("index.html"), overlay: local("overlay.html") } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The machine is shared with compilers: a rendered view's test may wait long for its turn.
    testTimeout: 30_000,
  },
});
