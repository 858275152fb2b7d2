// The content records shared with the host and the sidecar. Every record is
// open: members we do not know stay on the object and travel back unchanged,
// so edits always copy the whole record and replace one member.

export type TemplateId = "editorial" | "signal" | "circuit";

export interface SceneImage {
  assetId: string;
  url: string;
  query?: string;
  sourceUrl?: string;
  startMs?: number;
  [member: string]: unknown;
}

export interface Scene {
  id: string;
  headline: string;
  text: string;
  images: SceneImage[];
  imageStatus?: string;
  sourceRefs?: unknown[];
  [member: string]: unknown;
}

export interface Preview {
  sessionId: string;
  topic: string;
  status?: string;
  scenes: Scene[];
  sources: unknown;
  [member: string]: unknown;
}

export interface Outro {
  text: string;
  image: SceneImage | null;
  [member: string]: unknown;
}

export interface ImageSearchResult {
  images: SceneImage[];
  [member: string]: unknown;
}

export interface RenderFormat {
  fps: number;
  width: number;
  height: number;
  [member: string]: unknown;
}

export interface NarrationClip {
  url: string;
  durationMs: number;
  [member: string]: unknown;
}

export interface PlanScene {
  order: number;
  kind?: string;
  template: TemplateId;
  startMs: number;
  durationMs: number;
  headline?: string;
  body?: string;
  text?: string;
  images: SceneImage[];
  audio?: NarrationClip | null;
  [member: string]: unknown;
}

export interface RenderPlan {
  format: RenderFormat;
  durationMs: number;
  scenes: PlanScene[];
  [member: string]: unknown;
}

export const MAX_SCENES = 12;
export const MAX_SCENE_IMAGES = 2;
export const TITLE_MAX = 80;
export const HEADLINE_MAX = 60;
export const OUTRO_TEXT_MAX = 160;

export function emptyOutro(): Outro {
  return { image: null, text: "" };
}

export function isBlank(text: string | undefined | null): boolean {
  return !text || text.trim() === "";
}

/** The end card is part of the video unless both its message and its image are empty. */
export function outroIsUsed(outro: Outro): boolean {
  return !isBlank(outro.text) || outro.image != null;
}
