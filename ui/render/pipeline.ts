import { loadImage as loadImageDefault } from "./assets";
import { composeFrame } from "./compose";
import { hostEncoder, type EncoderSession, type MediaEncoder } from "./host-encoder";
import { SANS_STACK, SERIF_STACK, font, releaseBoxCopies } from "./layout";
import { interleave, mixNarration as mixNarrationDefault, type PcmBuffer } from "./narration";
import type { FrameContext, FrameImage, RenderPlan } from "./types";

export const UNSUPPORTED_TEXT = "This WebView doesn\u2019t support H.264/AAC encoding.";
export const NO_CANVAS_TEXT = "Couldn\u2019t create the canvas renderer.";
export const NO_MP4_TEXT = "Couldn\u2019t create the MP4 data.";

/** The faces every frame draws with; a variable face covers all its weights. */
export const FRAME_FONTS = [font(600, 56, SERIF_STACK), font(500, 30, SANS_STACK), font(600, 24, SANS_STACK), font(700, 64, SANS_STACK)];

export type RenderContext = FrameContext & Pick<CanvasRenderingContext2D, "getImageData">;

export interface RenderCanvas {
  width: number;
  height: number;
  getContext(kind: "2d", settings: CanvasRenderingContext2DSettings): RenderContext | null;
}

export interface RenderOptions {
  onProgress?: (fraction: number) => void;
  /** The video title from the create screen, drawn in every frame's header. */
  title?: string;
  // Seams for tests and tools; the defaults are the real page and host.
  encoder?: MediaEncoder;
  createCanvas?: () => RenderCanvas;
  loadImage?: (url: string) => Promise<FrameImage>;
  mixNarration?: (plan: RenderPlan) => Promise<PcmBuffer>;
  loadFonts?: (fonts: readonly string[], text: string) => Promise<unknown>;
}

function defaultCanvas(): RenderCanvas {
  return document.createElement("canvas") as unknown as RenderCanvas;
}

// Faces are split by character ranges; asking with the plan's own text makes
// sure every range the frames need (accented letters too) is in before frame 0.
async function defaultLoadFonts(fonts: readonly string[], text: string): Promise<unknown> {
  const set = typeof document !== "undefined" ? document.fonts : undefined;
  if (!set) return;
  return Promise.allSettled(fonts.map((f) => set.load(f, text)));
}

function planText(plan: RenderPlan, title: string): string {
  const parts = [title, "STORYREEL\u2026", "No image", "SYSTEM / LIVE"];
  for (const scene of plan.scenes) parts.push(scene.headline ?? "", scene.body ?? "", scene.text ?? "");
  return Array.from(new Set(Array.from(parts.join(" ")))).join("");
}

function isSupportedShape(width: number, height: number, fps: number): boolean {
  const even = (n: number) => Number.isInteger(n) && n > 0 && n % 2 === 0;
  return even(width) && even(height) && Number.isFinite(fps) && fps > 0;
}

async function loadImageTable(plan: RenderPlan, load: (url: string) => Promise<FrameImage>): Promise<Map<string, FrameImage>> {
  const urls = new Set<string>();
  for (const scene of plan.scenes) for (const image of scene.images ?? []) urls.add(image.url);
  const table = new Map<string, FrameImage>();
  await Promise.all(
    [...urls].map((url) =>
      load(url).then(
        (image) => void table.set(url, image),
        () => undefined, // a missing image only puts its scene into the no-image state
      ),
    ),
  );
  return table;
}

/** Index of the scene on screen at tMs: the last one that has started, the first before any. */
export function sceneAt(plan: RenderPlan, tMs: number): number {
  let k = 0;
  for (let j = 1; j < plan.scenes.length && plan.scenes[j].startMs <= tMs; j++) k = j;
  return k;
}

const FRAMES_IN_FLIGHT = 2;

/**
 * Draws every frame of the plan, encodes it with the narration and returns the
 * MP4. Ends with an error whose message is meant for the user.
 */
export async function renderVideo(plan: RenderPlan, options?: RenderOptions): Promise<Blob>;
export async function renderVideo(plan: RenderPlan, onProgress: (fraction: number) => void, title?: string): Promise<Blob>;
export async function renderVideo(
  plan: RenderPlan,
  optionsOrProgress: RenderOptions | ((fraction: number) => void) = {},
  titleArg?: string,
): Promise<Blob> {
  const options: RenderOptions =
    typeof optionsOrProgress === "function" ? { onProgress: optionsOrProgress, title: titleArg } : optionsOrProgress;
  const onProgress = options.onProgress ?? (() => undefined);
  const title = options.title ?? "";
  const encoder = options.encoder ?? hostEncoder;

  await (options.loadFonts ?? defaultLoadFonts)(FRAME_FONTS, planText(plan, title)).catch(() => undefined);

  const { width: W, height: H, fps } = plan.format;
  if (!isSupportedShape(W, H, fps) || !(await encoder.supported(W, H, fps))) throw new Error(UNSUPPORTED_TEXT);

  let canvas: RenderCanvas | undefined;
  let images = new Map<string, FrameImage>();
  let session: EncoderSession | undefined;
  let finished = false;
  const inFlight: Promise<void>[] = [];
  try {
    canvas = (options.createCanvas ?? defaultCanvas)();
    canvas.width = W;
    canvas.height = H;
    // Read back on every frame: a CPU-backed canvas makes that cheap.
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) throw new Error(NO_CANVAS_TEXT);

    images = await loadImageTable(plan, options.loadImage ?? loadImageDefault);
    const mix = await (options.mixNarration ?? mixNarrationDefault)(plan);

    session = await encoder.open({ width: W, height: H, fps, sampleRate: mix.sampleRate, channels: mix.numberOfChannels });
    await session.writeAudio(interleave(mix));

    const frameCount = Math.ceil((plan.durationMs / 1000) * fps);
    const progressEvery = Math.max(1, Math.round(fps / 2));
    for (let i = 0; i < frameCount; i++) {
      const tMs = (i * 1000) / fps;
      const k = sceneAt(plan, tMs);
      composeFrame(ctx, plan.scenes, k, tMs - plan.scenes[k].startMs, images, title);
      // getImageData copies, so the next frame may be drawn while this one travels.
      const pixels = ctx.getImageData(0, 0, W, H).data;
      if (inFlight.length >= FRAMES_IN_FLIGHT) await inFlight.shift();
      const sent = session.writeFrame(pixels, i);
      sent.catch(() => undefined); // observed when its turn comes; keeps it from counting as unhandled meanwhile
      inFlight.push(sent);
      if (i % progressEvery === 0) onProgress((i + 1) / frameCount);
    }
    while (inFlight.length > 0) await inFlight.shift();

    const video = await session.finish();
    finished = true;
    if (video.size === 0) throw new Error(NO_MP4_TEXT);
    onProgress(1);
    return video.type === "video/mp4" ? video : new Blob([video], { type: "video/mp4" });
  } finally {
    await Promise.allSettled(inFlight);
    if (session && !finished) await session.abort().catch(() => undefined);
    for (const image of images.values()) {
      releaseBoxCopies(image);
      (image as Partial<ImageBitmap>).close?.();
    }
    if (canvas) {
      // Zero size gives the backing store back right away rather than at collection.
      canvas.width = 0;
      canvas.height = 0;
    }
  }
}
