import {
  SANS_STACK,
  currentImageIndex,
  drawBody,
  drawCover,
  drawHeadline,
  fitTitle,
  font,
  ramp,
  shownImages,
  slideOffset,
  type SceneTiming,
} from "./layout";
import type { FrameContext, ImageTable, PlanScene } from "./types";

export const SIGNAL_BACKGROUND = "#071605";
const LIME = "#98e448";
const PANEL = "#132e16";
const VEIL = "rgba(7, 22, 5, 0.2)";
const HEADLINE = "#f7f5ea";
const BODY = "#c9f994";
const TRACK = "#234826";

export function drawSignalScene(
  ctx: FrameContext,
  scene: PlanScene,
  index: number,
  count: number,
  localMs: number,
  imageTable: ImageTable,
  alpha: number,
  animate: boolean,
  title: string,
): void {
  const W = ctx.canvas.width;
  const timing: SceneTiming = { localMs, alpha, animate };

  ctx.save();
  ctx.globalAlpha = ramp(timing, 0, 250);
  ctx.fillStyle = LIME;
  ctx.fillRect(0, 0, W, 92);
  ctx.fillStyle = SIGNAL_BACKGROUND;
  ctx.font = font(700, 24, SANS_STACK);
  ctx.fillText(fitTitle(ctx, title, W - 80), 40, 57);
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 100, 450);
  const shown = shownImages(scene.images, imageTable);
  if (shown.length > 0) {
    drawCover(ctx, shown[currentImageIndex(shown, localMs)].image, 0, 92, W, 650);
    ctx.fillStyle = VEIL;
    ctx.fillRect(0, 92, W, 650);
  } else {
    ctx.fillStyle = PANEL;
    ctx.fillRect(0, 92, W, 650);
    ctx.strokeStyle = LIME;
    ctx.lineWidth = 3;
    ctx.strokeRect(40, 132, W - 80, 570);
  }
  ctx.restore();

  ctx.save();
  const headline = ramp(timing, 250, 450);
  ctx.globalAlpha = headline;
  ctx.translate(slideOffset(headline, 18), 0);
  ctx.fillStyle = HEADLINE;
  ctx.font = font(700, 62, SANS_STACK);
  drawHeadline(ctx, scene.headline ?? "", 40, 830, 70, W - 80);
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 650, 500);
  ctx.fillStyle = BODY;
  ctx.font = font(500, 28, SANS_STACK);
  drawBody(ctx, scene, { x: 40, y: 982, width: W - 80, height: 203, firstBaseline: 1010, lineHeight: 39 }, localMs, 0);
  ctx.restore();

  drawProgress(ctx, timing, index, count, TRACK, LIME);
}

/** The scene's place in the plan as a filled share of a track along the bottom. */
export function drawProgress(
  ctx: FrameContext,
  timing: SceneTiming,
  index: number,
  count: number,
  trackColour: string,
  fillColour: string,
): void {
  const { width: W, height: H } = ctx.canvas;
  ctx.save();
  ctx.globalAlpha = ramp(timing, 900, 350);
  ctx.fillStyle = trackColour;
  ctx.fillRect(40, H - 42, W - 80, 8);
  ctx.fillStyle = fillColour;
  ctx.fillRect(40, H - 42, count > 0 ? ((W - 80) * (index + 1)) / count : 0, 8);
  ctx.restore();
}
