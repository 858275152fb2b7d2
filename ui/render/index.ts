export { composeFrame, drawScene, backgroundColour } from "./compose";
export {
  smoothstep,
  ramp,
  slideOffset,
  wrapWords,
  fitTitle,
  drawContain,
  drawCover,
  shownImages,
  currentImageIndex,
  bodyScrollOffset,
  SERIF_STACK,
  SANS_STACK,
  type SceneTiming,
} from "./layout";
export { drawEditorialScene } from "./editorial";
export { drawSignalScene } from "./signal";
export { drawCircuitScene } from "./circuit";
export { drawOutroCard } from "./outro";
export { renderVideo, sceneAt, type RenderOptions } from "./pipeline";
export { mixNarration, type PcmBuffer } from "./narration";
export { loadImage, toAssetUrl } from "./assets";
export { hostEncoder, type MediaEncoder, type EncoderSession, type EncoderSettings } from "./host-encoder";
export type { RenderPlan, PlanScene, PlanImage, NarrationClip, RenderFormat, ImageTable, FrameImage } from "./types";
