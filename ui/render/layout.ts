import type { FrameContext, FrameImage, ImageTable, PlanImage, PlanScene } from "./types";

export const SERIF_STACK = '"Newsreader Variable", Georgia, serif';
export const SANS_STACK = '"Geist Variable", Arial, sans-serif';

/** CSS font string for the canvas, e.g. font(600, 56, SERIF_STACK). */
export function font(weight: number, sizePx: number, stack: string): string {
  return `${weight} ${sizePx}px ${stack}`;
}

export function smoothstep(x: number): number {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
}

/** The per-call timing every drawer receives from the compositor. */
export interface SceneTiming {
  localMs: number;
  alpha: number;
  animate: boolean;
}

/** Opacity of an element that fades in from `start` over `duration` ms, scaled by the scene's alpha. */
export function ramp(timing: SceneTiming, start: number, duration: number): number {
  if (!timing.animate) return timing.alpha;
  return timing.alpha * smoothstep((timing.localMs - start) / duration);
}

/** How far an element still sits from its place: it settles as its opacity reaches 1. */
export function slideOffset(opacity: number, distance: number): number {
  return (1 - opacity) * distance;
}

// Layout is measured text, and the same text is laid out on every frame of a
// scene: remember each answer per context, font, width and text. Fonts are all
// loaded before the first frame, so a measurement never goes stale in a render.
const layoutMemo = new WeakMap<object, Map<string, unknown>>();

function memo<T>(ctx: object, key: string, compute: () => T): T {
  let answers = layoutMemo.get(ctx);
  if (!answers) layoutMemo.set(ctx, (answers = new Map()));
  if (answers.has(key)) return answers.get(key) as T;
  const answer = compute();
  answers.set(key, answer);
  return answer;
}

type Measuring = Pick<FrameContext, "measureText"> & { font?: string };

/** Greedy wrap in the context's current font; words are never split. */
export function wrapWords(ctx: Measuring, text: string, maxWidth: number): readonly string[] {
  return memo(ctx, `wrap\u0000${ctx.font}\u0000${maxWidth}\u0000${text}`, () => Object.freeze(wrap(ctx, text, maxWidth)));
}

function wrap(ctx: Measuring, text: string, maxWidth: number): string[] {
  const lines: string[] = [];
  let current = "";
  for (const word of text.split(/\s+/)) {
    if (word === "") continue;
    const candidate = current === "" ? word : `${current} ${word}`;
    if (current !== "" && ctx.measureText(candidate).width > maxWidth) {
      lines.push(current);
      current = word;
    } else {
      current = candidate;
    }
  }
  if (current !== "") lines.push(current);
  return lines;
}

const ELLIPSIS = "\u2026";

/** The header title cut with an ellipsis to fit, in the context's current font. */
export function fitTitle(ctx: Measuring, text: string, maxWidth: number): string {
  return memo(ctx, `title\u0000${ctx.font}\u0000${maxWidth}\u0000${text}`, () => fit(ctx, text, maxWidth));
}

function fit(ctx: Measuring, text: string, maxWidth: number): string {
  const trimmed = text.trim();
  const title = trimmed === "" ? "STORYREEL" : trimmed;
  if (ctx.measureText(title).width <= maxWidth) return title;
  // Work on code points so a cut never leaves half a surrogate pair.
  const chars = Array.from(title);
  while (chars.length > 1 && ctx.measureText(chars.join("") + ELLIPSIS).width > maxWidth) chars.pop();
  return chars.join("").trimEnd() + ELLIPSIS;
}

type Fitting = "contain" | "cover";

function fittedRect(image: FrameImage, w: number, h: number, fitting: Fitting) {
  const scale = (fitting === "contain" ? Math.min : Math.max)(w / image.width, h / image.height);
  const dw = image.width * scale;
  const dh = image.height * scale;
  return { left: (w - dw) / 2, top: (h - dh) / 2, dw, dh };
}

// Scaling a large picture costs more than the rest of a frame together, and a
// picture keeps its box for the whole scene. So a decoded bitmap is scaled once
// into a transparent copy the size of its box, and every frame draws that copy
// one to one. Boxes off the pixel grid are drawn directly, as before.
const boxCopies = new WeakMap<object, Map<string, CanvasImageSource | null>>();

function boxCopy(image: FrameImage, x: number, y: number, w: number, h: number, fitting: Fitting): CanvasImageSource | null {
  if (typeof ImageBitmap === "undefined" || !(image instanceof ImageBitmap)) return null;
  if (![x, y, w, h].every(Number.isInteger) || w <= 0 || h <= 0) return null;
  let copies = boxCopies.get(image);
  if (!copies) boxCopies.set(image, (copies = new Map()));
  const key = `${fitting} ${w} ${h}`;
  let copy = copies.get(key);
  if (copy === undefined) {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    // A CPU-backed copy: blitting it into the CPU-backed frame needs no read-back.
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (ctx) {
      const r = fittedRect(image, w, h, fitting);
      ctx.drawImage(image, r.left, r.top, r.dw, r.dh);
    }
    copy = ctx ? canvas : null;
    copies.set(key, copy);
  }
  return copy;
}

/** Gives back the memory of an image's box copies now rather than at collection. */
export function releaseBoxCopies(image: FrameImage): void {
  for (const copy of boxCopies.get(image)?.values() ?? []) {
    if (copy instanceof HTMLCanvasElement) copy.width = copy.height = 0;
  }
  boxCopies.delete(image);
}

/** The whole image, centred in the box; the uncovered parts of the box stay as they are. */
export function drawContain(ctx: FrameContext, image: FrameImage, x: number, y: number, w: number, h: number): void {
  if (!(image.width > 0 && image.height > 0)) return;
  const copy = boxCopy(image, x, y, w, h, "contain");
  if (copy) return ctx.drawImage(copy, x, y);
  const r = fittedRect(image, w, h, "contain");
  ctx.drawImage(image, x + r.left, y + r.top, r.dw, r.dh);
}

/** The box filled by the image, its overflow cut off equally on both sides. */
export function drawCover(ctx: FrameContext, image: FrameImage, x: number, y: number, w: number, h: number): void {
  if (!(image.width > 0 && image.height > 0)) return;
  const copy = boxCopy(image, x, y, w, h, "cover");
  if (copy) return ctx.drawImage(copy, x, y);
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  const r = fittedRect(image, w, h, "cover");
  ctx.drawImage(image, x + r.left, y + r.top, r.dw, r.dh);
  ctx.restore();
}

export interface ShownImage {
  image: FrameImage;
  startMs: number;
}

/** The scene's images that loaded, in their order. Empty means the no-image state. */
export function shownImages(images: readonly PlanImage[] | undefined, imageTable: ImageTable): ShownImage[] {
  const shown: ShownImage[] = [];
  for (const entry of images ?? []) {
    const image = imageTable.get(entry.url);
    if (image) shown.push({ image, startMs: entry.startMs ?? 0 });
  }
  return shown;
}

/** Index of the shown image on screen at localMs (the first one before any has started). */
export function currentImageIndex(shown: readonly ShownImage[], localMs: number): number {
  let c = 0;
  for (let j = 1; j < shown.length && shown[j].startMs <= localMs; j++) c = j;
  return c;
}

export const VISIBLE_BODY_LINES = 5;

/** How far the body block has moved up at localMs, so its last lines come into view in time. */
export function bodyScrollOffset(scene: PlanScene, lineCount: number, lineHeight: number, localMs: number): number {
  const narration = scene.audio?.durationMs;
  const d = typeof narration === "number" && Number.isFinite(narration) ? narration : scene.durationMs;
  const start = 1500;
  const end = Math.max(1501, d - 600);
  const p = smoothstep((localMs - start) / (end - start));
  return Math.max(0, lineCount - VISIBLE_BODY_LINES) * lineHeight * p;
}

export interface BodyBox {
  x: number;
  y: number;
  width: number;
  height: number;
  firstBaseline: number;
  lineHeight: number;
}

/**
 * All body lines inside their clip box, scrolled for localMs; `slide` moves the
 * text down inside the box while the clip itself stays put.
 */
export function drawBody(ctx: FrameContext, scene: PlanScene, box: BodyBox, localMs: number, slide: number): void {
  ctx.beginPath();
  ctx.rect(box.x, box.y, box.width, box.height);
  ctx.clip();
  if (slide !== 0) ctx.translate(0, slide);
  const lines = wrapWords(ctx, scene.body ?? "", box.width);
  const offset = bodyScrollOffset(scene, lines.length, box.lineHeight, localMs);
  lines.forEach((line, n) => ctx.fillText(line, box.x, box.firstBaseline + n * box.lineHeight - offset));
}

/** The first two wrapped lines of a headline at baseline0, baseline0 + step, … */
export function drawHeadline(ctx: FrameContext, text: string, x: number, baseline0: number, step: number, maxWidth: number): void {
  wrapWords(ctx, text, maxWidth)
    .slice(0, 2)
    .forEach((line, n) => ctx.fillText(line, x, baseline0 + n * step));
}
