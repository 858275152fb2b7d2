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

/** Greedy wrap in the context's current font; words are never split. */
export function wrapWords(ctx: Pick<FrameContext, "measureText">, text: string, maxWidth: number): string[] {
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
export function fitTitle(ctx: Pick<FrameContext, "measureText">, text: string, maxWidth: number): string {
  const trimmed = text.trim();
  const title = trimmed === "" ? "STORYREEL" : trimmed;
  if (ctx.measureText(title).width <= maxWidth) return title;
  // Work on code points so a cut never leaves half a surrogate pair.
  const chars = Array.from(title);
  while (chars.length > 1 && ctx.measureText(chars.join("") + ELLIPSIS).width > maxWidth) chars.pop();
  return chars.join("").trimEnd() + ELLIPSIS;
}

function drawFitted(
  ctx: FrameContext,
  image: FrameImage,
  x: number,
  y: number,
  w: number,
  h: number,
  scale: number,
): void {
  const dw = image.width * scale;
  const dh = image.height * scale;
  ctx.drawImage(image, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
}

/** The whole image, centred in the box; the uncovered parts of the box stay as they are. */
export function drawContain(ctx: FrameContext, image: FrameImage, x: number, y: number, w: number, h: number): void {
  if (!(image.width > 0 && image.height > 0)) return;
  drawFitted(ctx, image, x, y, w, h, Math.min(w / image.width, h / image.height));
}

/** The box filled by the image, its overflow cut off equally on both sides. */
export function drawCover(ctx: FrameContext, image: FrameImage, x: number, y: number, w: number, h: number): void {
  if (!(image.width > 0 && image.height > 0)) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  drawFitted(ctx, image, x, y, w, h, Math.max(w / image.width, h / image.height));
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
