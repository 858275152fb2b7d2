import { SANS_STACK, SERIF_STACK, drawCover, fitTitle, font, ramp, slideOffset, wrapWords, type SceneTiming } from "./layout";
import type { FrameContext, ImageTable, PlanScene } from "./types";

interface OutroLook {
  background: string;
  accent: string;
  topBar: { width: number; height: number };
  ink: string;
  messageFont: string;
  messageLineHeight: number;
  roundImage: boolean;
  bottomBarHeight: number;
}

const SIGNAL_LOOK: OutroLook = {
  background: "#071605",
  accent: "#98e448",
  topBar: { width: 150, height: 12 },
  ink: "#f4fbff",
  messageFont: font(700, 58, SANS_STACK),
  messageLineHeight: 68,
  roundImage: true,
  bottomBarHeight: 10,
};

const CIRCUIT_LOOK: OutroLook = { ...SIGNAL_LOOK, background: "#06111f", accent: "#39d9ff", topBar: { width: 72, height: 6 } };

const EDITORIAL_LOOK: OutroLook = {
  background: "#f4efe5",
  accent: "#b3261e",
  topBar: { width: 72, height: 6 },
  ink: "#191919",
  messageFont: font(600, 62, SERIF_STACK),
  messageLineHeight: 72,
  roundImage: false,
  bottomBarHeight: 4,
};

function outroLook(template: string | undefined): OutroLook {
  if (template === "signal") return SIGNAL_LOOK;
  if (template === "circuit") return CIRCUIT_LOOK;
  return EDITORIAL_LOOK;
}

const MAX_MESSAGE_LINES = 5;

/** The closing card: title, optional logo and message, in its template's colours. */
export function drawOutroCard(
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
  const look = outroLook(scene.template);
  const first = scene.images?.[0];
  const image = first ? imageTable.get(first.url) : undefined;
  const message = scene.text ?? "";
  const hasMessage = message !== "";

  // Full opacity on purpose: the card hides whatever was drawn before it, the
  // outgoing scene of a cross-fade included.
  ctx.save();
  ctx.globalAlpha = 1;
  ctx.fillStyle = look.background;
  ctx.fillRect(0, 0, W, H);
  ctx.restore();

  ctx.save();
  ctx.globalAlpha = ramp(timing, 0, 350);
  ctx.fillStyle = look.accent;
  ctx.fillRect(48, 54, look.topBar.width, look.topBar.height);
  ctx.fillStyle = look.ink;
  ctx.font = font(700, 22, SANS_STACK);
  ctx.fillText(fitTitle(ctx, title, W - 96), 48, 104);
  ctx.restore();

  if (image) {
    const side = hasMessage ? 300 : 430;
    const left = (W - side) / 2;
    const top = hasMessage ? 250 : 330;
    ctx.save();
    ctx.globalAlpha = ramp(timing, 100, 500);
    if (look.roundImage) {
      ctx.beginPath();
      ctx.arc(W / 2, top + side / 2, side / 2, 0, Math.PI * 2);
      ctx.clip();
    }
    drawCover(ctx, image, left, top, side, side);
    ctx.restore();
  }

  if (hasMessage) {
    ctx.save();
    const opacity = ramp(timing, 350, 550);
    ctx.globalAlpha = opacity;
    ctx.translate(0, slideOffset(opacity, 18));
    ctx.fillStyle = look.ink;
    ctx.font = look.messageFont;
    ctx.textAlign = "center";
    const baseline = image ? 690 : 450;
    wrapWords(ctx, message, W - 112)
      .slice(0, MAX_MESSAGE_LINES)
      .forEach((line, n) => ctx.fillText(line, W / 2, baseline + n * look.messageLineHeight));
    ctx.restore();
  }

  ctx.save();
  ctx.globalAlpha = ramp(timing, 800, 450);
  ctx.fillStyle = look.accent;
  ctx.fillRect(48, H - 68, W - 96, look.bottomBarHeight);
  ctx.restore();
}
