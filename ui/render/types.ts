// The slice of the content records that the renderer reads. Records are open:
// members the renderer does not know may be present and are ignored here.

export interface RenderFormat {
  width: number;
  height: number;
  fps: number;
}

export interface NarrationClip {
  url: string;
  durationMs?: number;
}

export interface PlanImage {
  url: string;
  startMs?: number;
}

export interface PlanScene {
  order: number;
  kind?: string;
  template?: string;
  startMs: number;
  durationMs: number;
  headline?: string;
  body?: string;
  text?: string;
  images?: PlanImage[];
  audio?: NarrationClip | null;
}

export interface RenderPlan {
  format: RenderFormat;
  durationMs: number;
  scenes: PlanScene[];
}

/** Anything the canvas can draw and whose natural size is known. */
export type FrameImage = CanvasImageSource & { width: number; height: number };

/** Image URL (exactly as in the plan) to its decoded image; only images that loaded. */
export type ImageTable = ReadonlyMap<string, FrameImage>;

/** The subset of the 2D context the drawers use, so tests can hand in a recording fake. */
export type FrameContext = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "fillRect"
  | "strokeRect"
  | "fillText"
  | "measureText"
  | "drawImage"
  | "translate"
  | "beginPath"
  | "rect"
  | "moveTo"
  | "lineTo"
  | "arc"
  | "clip"
  | "stroke"
  | "globalAlpha"
  | "font"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "textAlign"
> & { readonly canvas: { width: number; height: number } };
