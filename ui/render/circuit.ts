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
import { drawProgress } from "./signal";
import type { FrameContext, ImageTable, PlanScene } from "./types";

export const CIRCUIT_BACKGROUND = "#06111f";
const CYAN = "#39d9ff";
const WHITE = "#f4fbff";
const LABEL = "#6b88a6";
const PANEL = "#0b2138";
const VEIL = "rgba(6, 17, 31, 0.22)";
const BODY = "#9cc4e8";
const TRACK = "#173650";
const GRID_STEP = 48;
const GRID_OPACITY = 0.22;

export function drawCircuitScene(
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
  const { width: W, height: H } = ctx.canvas;
  const timing: SceneTiming = { localMs, alpha, animate };

  ctx.save();
  ctx.globalAlpha = ramp(timing, 0, 300) * GRID_OPACITY;
  ctx.strokeStyle = CYAN;
  ctx.lineWidth = 1;
  for (let x = 0; x <= W; x += GRID_STEP) {
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, H);
    ctx.stroke();
  }
  for (let y = 0; y <= H; y += GRID_STEP) {
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(W, y);
    ctx.stroke();
  }
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 0, 250);
  ctx.fillStyle = CYAN;
  ctx.fillRect(40, 42, 18, 18);
  ctx.fillStyle = WHITE;
  ctx.font = font(700, 24, SANS_STACK);
  ctx.fillText(fitTitle(ctx, title, W - 112), 76, 60);
  ctx.fillStyle = LABEL;
  ctx.font = font(600, 18, SANS_STACK);
  ctx.fillText("SYSTEM / LIVE", 40, 105);
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 120, 450);
  const shown = shownImages(scene.images, imageTable);
  if (shown.length > 0) {
    drawCover(ctx, shown[currentImageIndex(shown, localMs)].image, 40, 146, W - 80, 550);
    ctx.fillStyle = VEIL;
  } else {
    ctx.fillStyle = PANEL;
  }
  ctx.fillRect(40, 146, W - 80, 550);
  ctx.strokeStyle = CYAN;
  ctx.lineWidth = 3;
  ctx.strokeRect(40, 146, W - 80, 550);
  ctx.fillStyle = CYAN;
  ctx.fillRect(40, 146, 92, 8);
  ctx.fillRect(W - 132, 688, 92, 8);
  ctx.restore();

  ctx.save();
  const headline = ramp(timing, 280, 450);
  ctx.globalAlpha = headline;
  ctx.translate(slideOffset(headline, 20), 0);
  ctx.fillStyle = WHITE;
  ctx.font = font(700, 62, SANS_STACK);
  drawHeadline(ctx, scene.headline ?? "", 40, 790, 70, W - 80);
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 650, 500);
  ctx.fillStyle = BODY;
  ctx.font = font(500, 28, SANS_STACK);
  drawBody(ctx, scene, { x: 40, y: 952, width: W - 80, height: 203, firstBaseline: 980, lineHeight: 39 }, localMs, 0);
  ctx.restore();

  drawProgress(ctx, timing, index, count, TRACK, CYAN);
}
