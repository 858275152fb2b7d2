// Stands in for src/shell.ts in the browser tests: a host in memory that the
// test drives through window.__fake (answers, failures, held calls, dialogs).
import type { OpenDialogOptions, SaveDialogOptions } from "../src/shell";

export type { DialogFilter, OpenDialogOptions, SaveDialogOptions, StoryreelBridge } from "../src/shell";

type Handler = (args: Record<string, unknown>) => unknown;

interface Call {
  name: string;
  args: Record<string, unknown>;
}

const held = new Map<string, Array<() => void>>();
const holding = new Set<string>();
const failures = new Map<string, unknown[]>();
const dialogAnswers: { open: Array<string | null>; save: Array<string | null> } = { open: [], save: [] };
// Local path -> fixture served by the test server.
const files = new Map<string, string>();
let uploads = 0;

const SESSION = "sess-7f3a";
const WORKSPACE = `/tmp/storyreel/${SESSION}`;

function image(assetId: string, fixture: string, query: string): Record<string, unknown> {
  const url = `${WORKSPACE}/${assetId}.jpg`;
  files.set(url, fixture);
  return { assetId, query, sourceUrl: `https://images.example.org/${fixture}`, url };
}

function preview(): Record<string, unknown> {
  return {
    scenes: [
      {
        headline: "Storms that light the dunes",
        id: "s1",
        imageStatus: "found",
        images: [image("img-101", "dunes.jpg", "desert dunes storm")],
        sidecarNote: { confidence: 0.42, keep: ["me"] },
        sourceRefs: [0, 1],
        text: "When the sun is at its most active, charged particles reach Earth faster and paint the sky far from the poles.",
      },
      {
        headline: "Grids on alert",
        id: "s2",
        imageStatus: "found",
        images: [image("img-201", "city.jpg", "city lights night"), image("img-202", "studio.jpg", "control room")],
        sourceRefs: [1],
        text: "Operators watch the forecasts closely, because strong storms can strain long power lines.",
      },
    ],
    sessionId: SESSION,
    sources: [{ title: "Space weather notes", url: "https://example.org/notes" }],
    status: "needs_revision",
    topic: "Solar maximum: what changed in 2024?...",
  };
}

const handlers: Record<string, Handler> = {
  create_preview: () => preview(),
  search_scene_images: () => ({ images: [image("img-901", "field.jpg", "green field")], note: "ignored" }),
  upload_scene_image: (args) => {
    uploads += 1;
    const name = String(args.path).split("/").pop() ?? "";
    const ext = name.split(".").pop()?.toLowerCase() ?? "";
    if (!["jpg", "jpeg", "png", "webp", "gif"].includes(ext)) throw "Please choose a JPG, PNG, WebP, or GIF image";
    const assetId = String(1765000000000000000n + BigInt(uploads));
    const url = `${WORKSPACE}/upload-${assetId}.${ext}`;
    files.set(url, name);
    return { assetId, query: "Uploaded by user", sourceUrl: "", url };
  },
  create_render_plan: () => ({
    durationMs: 4000,
    format: { fps: 30, height: 1280, width: 720 },
    scenes: [],
  }),
  cleanup_session: () => null,
  "facility/dialog/open": () => dialogAnswers.open.shift() ?? null,
  "facility/dialog/save": () => dialogAnswers.save.shift() ?? null,
};

const calls: Call[] = [];
const writes: Array<{ path: string; size: number; type: string }> = [];

async function gate(name: string): Promise<void> {
  if (!holding.has(name)) return;
  await new Promise<void>((resolve) => {
    const list = held.get(name) ?? [];
    list.push(resolve);
    held.set(name, list);
  });
}

async function call(name: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
  await new Promise((r) => setTimeout(r, 30));
  await gate(name);
  const queued = failures.get(name);
  if (queued && queued.length) throw queued.shift();
  if (name.startsWith("render:")) return null;
  const handler = handlers[name];
  if (!handler) throw `Command ${name} not found`;
  return handler(args);
}

const control = {
  calls,
  writes,
  callsOf: (name: string) => calls.filter((c) => c.name === name),
  hold: (name: string) => holding.add(name),
  release: (name: string) => {
    holding.delete(name);
    for (const resolve of held.get(name) ?? []) resolve();
    held.delete(name);
  },
  isHeld: (name: string) => (held.get(name)?.length ?? 0) > 0,
  failNext: (name: string, failure: unknown) => failures.set(name, [...(failures.get(name) ?? []), failure]),
  answerOpen: (path: string | null) => dialogAnswers.open.push(path),
  answerSave: (path: string | null) => dialogAnswers.save.push(path),
  setPreview: (patch: Record<string, unknown>) => {
    const base = handlers.create_preview;
    handlers.create_preview = (args) => ({ ...(base(args) as object), ...patch });
  },
};

declare global {
  interface Window {
    __fake: typeof control;
  }
}
window.__fake = control;

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return call(name, args ?? {}) as Promise<T>;
}

export async function post(name: string, body: BodyInit, contentType?: string, query?: Record<string, string>): Promise<Response> {
  calls.push({ name, args: { contentType, query } });
  await gate(name);
  const queued = failures.get(name);
  if (queued && queued.length) throw queued.shift();
  if (name === "facility/file/write_file") {
    const blob = body instanceof Blob ? body : new Blob([body as BlobPart]);
    writes.push({ path: query?.path ?? "", size: blob.size, type: blob.type });
    return new Response("{}", { status: 200 });
  }
  throw `Command ${name} not found`;
}

export function convertFileSrc(path: string): string {
  return "/fixtures/" + encodeURIComponent(files.get(path) ?? path.split("/").pop() ?? "");
}

export function openDialog(options: OpenDialogOptions): Promise<string | null> {
  return invoke<string | null>("facility/dialog/open", { options: { ...options } });
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>("facility/dialog/save", { options: { ...options } });
}

export async function writeFile(path: string, data: Uint8Array | ArrayBuffer | Blob): Promise<void> {
  const body = data instanceof Blob ? data : new Blob([data as BlobPart]);
  await post("facility/file/write_file", body, "application/octet-stream", { path });
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("facility/opener/open_url", { url });
}
