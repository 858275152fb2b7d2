import {
  SANS_STACK,
  SERIF_STACK,
  currentImageIndex,
  drawBody,
  drawContain,
  drawHeadline,
  fitTitle,
  font,
  ramp,
  shownImages,
  slideOffset,
  smoothstep,
  type SceneTiming,
} from "./layout";
import type { FrameContext, ImageTable, PlanScene } from "./types";

export const EDITORIAL_BACKGROUND = "#f4efe5";
const INK = "#191919";
const MUTED = "#6b665f";
const RULE = "#b3261e";
const IMAGE_BLEND_MS = 500;

export function drawEditorialScene(
  ctx: FrameContext,
  scene: PlanScene,
  localMs: number,
  imageTable: ImageTable,
  alpha: number,
  animate: boolean,
  title: string,
): void {
  const { width: W, height: H } = ctx.canvas;
  const timing: SceneTiming = { localMs, alpha, animate };

  ctx.save();
  ctx.globalAlpha = ramp(timing, 0, 350);
  ctx.fillStyle = INK;
  ctx.font = font(600, 24, SANS_STACK);
  ctx.fillText(fitTitle(ctx, title, W - 96), 48, 66);
  ctx.restore();

  ctx.save();
  const headline = ramp(timing, 100, 500);
  ctx.globalAlpha = headline;
  ctx.translate(0, slideOffset(headline, 12));
  ctx.fillStyle = INK;
  ctx.font = font(600, 56, SERIF_STACK);
  drawHeadline(ctx, scene.headline ?? "", 48, 150, 66, W - 96);
  ctx.restore();

  ctx.save();
  const imageOpacity = ramp(timing, 300, 600);
  const shown = shownImages(scene.images, imageTable);
  if (shown.length === 0) {
    ctx.globalAlpha = imageOpacity;
    ctx.fillStyle = MUTED;
    ctx.font = font(400, 28, SANS_STACK);
    ctx.fillText("No image", 76, 635);
  } else {
    const c = currentImageIndex(shown, localMs);
    const box = [48, 350, W - 96, 570] as const;
    if (c === 0) {
      ctx.globalAlpha = imageOpacity;
      drawContain(ctx, shown[0].image, ...box);
    } else {
      const a = smoothstep((localMs - shown[c].startMs) / IMAGE_BLEND_MS);
      ctx.globalAlpha = imageOpacity * (1 - a);
      drawContain(ctx, shown[c - 1].image, ...box);
      ctx.globalAlpha = imageOpacity * a;
      drawContain(ctx, shown[c].image, ...box);
    }
  }
  ctx.restore();

  ctx.save();
  const body = ramp(timing, 650, 550);
  ctx.globalAlpha = body;
  ctx.fillStyle = INK;
  ctx.font = font(500, 30, SANS_STACK);
  drawBody(
    ctx,
    scene,
    { x: 48, y: 958, width: W - 96, height: 218, firstBaseline: 990, lineHeight: 42 },
    localMs,
    slideOffset(body, 10),
  );
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 950, 400);
  ctx.fillStyle = RULE;
  ctx.fillRect(48, H - 58, W - 96, 4);
  ctx.restore();
}
