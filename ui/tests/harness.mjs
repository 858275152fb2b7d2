// Builds the page with the fake host and the fake renderer, serves it, and
// opens it in Debian's Chromium.
import { createServer } from "node:http";
import { createReadStream, existsSync, mkdirSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const uiRoot = resolve(here, "..");
export const outputDir = join(uiRoot, "test-output");
const distDir = join(outputDir, "dist");
const fixturesDir = join(here, "fixtures");

const swaps = new Map([
  [join(uiRoot, "src", "shell.ts"), join(here, "fake-shell.ts")],
  [join(uiRoot, "src", "renderer.ts"), join(here, "fake-renderer.ts")],
]);

function fakeHost() {
  return {
    name: "storyreel-fake-host",
    enforce: "pre",
    async resolveId(source, importer, options) {
      if (!importer || importer.startsWith(join(here, "fake-"))) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved && swaps.has(resolved.id) ? swaps.get(resolved.id) : null;
    },
  };
}

export async function buildTestPage() {
  await build({
    root: uiRoot,
    configFile: join(uiRoot, "vite.config.ts"),
    mode: "browser-test",
    logLevel: "warn",
    plugins: [fakeHost()],
    build: { outDir: distDir, emptyOutDir: true, minify: false },
  });
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".mp4": "video/mp4",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

function inside(root, path) {
  const full = normalize(join(root, path));
  return full === root || full.startsWith(root + sep) ? full : null;
}

export function serve() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    const path = decodeURIComponent(url.pathname);
    const file = path.startsWith("/fixtures/")
      ? inside(fixturesDir, path.slice("/fixtures/".length))
      : inside(distDir, path === "/" ? "index.html" : path.slice(1));
    if (!file || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end("not found");
      return;
    }
    const size = statSync(file).size;
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
    if (range) {
      const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
      const end = range[1] && range[2] ? Math.min(size - 1, Number(range[2])) : size - 1;
      res.writeHead(206, {
        "Content-Type": type,
        "Content-Length": end - start + 1,
        "Content-Range": `bytes ${start}-${end}/${size}`,
        "Accept-Ranges": "bytes",
      });
      createReadStream(file, { start, end }).pipe(res);
      return;
    }
    res.writeHead(200, { "Content-Type": type, "Content-Length": size, "Accept-Ranges": "bytes" });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolveServer) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolveServer({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required", "--disable-gpu", "--font-render-hinting=none"],
  });
}

export function screenshotPath(name) {
  const dir = join(outputDir, "screenshots");
  mkdirSync(dir, { recursive: true });
  return join(dir, name + ".png");
}

/** Retries `check` until it stops throwing or the time is up. */
export async function eventually(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}
