// What the end-to-end run needs around the browser: the built page served on the loopback address
// with the application's real security policy, the in-memory back end as an injectable script, and
// Debian's Chromium driven through playwright-core.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
const repoDir = resolve(uiDir, "..");

/** The Content-Security-Policy text, as the back end's configuration builds it. */
export function contentSecurityPolicy(): string {
  const candidates = [process.env.QV_CSP_PROGRAM, join(repoDir, "build/tests/e2e/qv_print_csp")].filter(
    (p): p is string => !!p,
  );
  const program = candidates.find((p) => existsSync(p));
  if (!program) {
    throw new Error(
      "the policy printer is not built: build the back end (scripts/build.sh) or set QV_CSP_PROGRAM to qv_print_csp",
    );
  }
  const policy = execFileSync(program, { encoding: "utf8" }).trim();
  if (!policy.includes("default-src")) throw new Error(`unexpected policy text: ${policy}`);
  return policy;
}

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
};

export interface PageServer {
  origin: string;
  close: () => Promise<void>;
}

/** Serves the built page from `dist` on 127.0.0.1, the policy on every HTML answer as the shell does. */
export async function servePage(policy: string, dist = process.env.QV_DIST ?? join(uiDir, "dist")): Promise<PageServer> {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`the page is not built: ${dist}/index.html is missing (npm run build)`);
  const root = resolve(dist);
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + sep) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const type = contentTypes[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise<void>((ready, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => ready());
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

/** The in-memory back end bundled into one classic script. */
export async function fakeBackendScript(): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: "silent",
    root: uiDir,
    resolve: { alias: { "@": join(uiDir, "src") } },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(uiDir, "e2e/fake-entry.ts"), formats: ["iife"], name: "QuorvaneFake", fileName: "fake" },
    },
  });
  const results = Array.isArray(output) ? output : [output];
  for (const result of results) {
    if ("output" in result) {
      const chunk = result.output.find((item) => item.type === "chunk");
      if (chunk && chunk.type === "chunk") return chunk.code;
    }
  }
  throw new Error("the fake back end did not bundle");
}

/** A page of its own that carries only the share card's renderer, built into a temporary folder. */
export async function buildSharePage(outDir: string): Promise<void> {
  await build({
    configFile: false,
    logLevel: "silent",
    root: join(uiDir, "e2e/share"),
    base: "/",
    resolve: { alias: { "@": join(uiDir, "src") } },
    build: {
      outDir,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rollupOptions: { input: join(uiDir, "e2e/share/index.html") },
    },
  });
}

export function launchBrowser(): Promise<Browser> {
  const executablePath = process.env.QV_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(executablePath)) throw new Error(`no Chromium at ${executablePath} (scripts/setup.sh installs it)`);
  return chromium.launch({
    executablePath,
    headless: true,
    timeout: 60_000,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface Violation {
  directive: string;
  blocked: string;
}

/** Records every policy violation, page error and failed request of a page. */
export function watchPage(page: Page): { violations: Violation[]; errors: string[] } {
  const seen = { violations: [] as Violation[], errors: [] as string[] };
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) seen.violations.push({ directive: "console", blocked: message.text() });
  });
  page.on("pageerror", (error) => seen.errors.push(error.message));
  page.on("requestfailed", (request) => seen.errors.push(`${request.url()}: ${request.failure()?.errorText}`));
  page.on("response", (response) => {
    // The browser asks for a favicon on its own; the page has none.
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) {
      seen.errors.push(`${response.url()}: ${response.status()}`);
    }
  });
  return seen;
}

/** Script that collects the document's own violation reports, injected before anything else runs. */
export const violationCollector = `
  window.__QV_VIOLATIONS__ = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__QV_VIOLATIONS__.push({ directive: event.violatedDirective, blocked: String(event.blockedURI) });
  });
`;
