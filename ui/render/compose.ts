import { drawCircuitScene, CIRCUIT_BACKGROUND } from "./circuit";
import { drawEditorialScene, EDITORIAL_BACKGROUND } from "./editorial";
import { smoothstep } from "./layout";
import { drawOutroCard } from "./outro";
import { drawSignalScene, SIGNAL_BACKGROUND } from "./signal";
import type { FrameContext, ImageTable, PlanScene } from "./types";

const CROSS_FADE_MS = 500;

export function backgroundColour(template: string | undefined): string {
  if (template === "signal") return SIGNAL_BACKGROUND;
  if (template === "circuit") return CIRCUIT_BACKGROUND;
  return EDITORIAL_BACKGROUND;
}

/** Draws one scene with the drawer its kind and template call for. */
export function drawScene(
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
  if (scene.kind === "outro") drawOutroCard(ctx, scene, localMs, imageTable, alpha, animate, title);
  else if (scene.template === "circuit") drawCircuitScene(ctx, scene, index, count, localMs, imageTable, alpha, animate, title);
  else if (scene.template === "signal") drawSignalScene(ctx, scene, index, count, localMs, imageTable, alpha, animate, title);
  else drawEditorialScene(ctx, scene, localMs, imageTable, alpha, animate, title);
}

/** One whole frame: background, the outgoing scene during a cross-fade, then the current scene. */
export function composeFrame(
  ctx: FrameContext,
  scenes: readonly PlanScene[],
  index: number,
  localMs: number,
  imageTable: ImageTable,
  title: string,
): void {
  const scene = scenes[index];
  ctx.save();
  ctx.globalAlpha = 1;
  ctx.fillStyle = backgroundColour(scene.template);
  ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.restore();

  const s = smoothstep(localMs / CROSS_FADE_MS);
  const fading = index > 0 && localMs < CROSS_FADE_MS;
  if (fading) {
    const previous = scenes[index - 1];
    drawScene(ctx, previous, index - 1, scenes.length, previous.durationMs, imageTable, 1 - s, false, title);
  }
  drawScene(ctx, scene, index, scenes.length, localMs, imageTable, fading ? s : 1, true, title);
}
