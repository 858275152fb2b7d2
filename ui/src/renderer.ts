import type { RenderPlan } from "./lib/records";

/** Draws a render plan into MP4 bytes, reporting progress from 0 to 1. */
export type RenderVideo = (plan: RenderPlan, onProgress: (fraction: number) => void, title: string) => Promise<Blob>;

interface RenderModule {
  renderVideo?: RenderVideo;
}

// The renderer lives in its own folder and is loaded on first use, so the
// screens neither wait for it at start-up nor break a build without it.
const modules = import.meta.glob<RenderModule>("../render/index.ts");

export async function loadRenderVideo(): Promise<RenderVideo> {
  const load = modules["../render/index.ts"];
  const mod = load ? await load() : undefined;
  if (!mod?.renderVideo) throw new Error("The video renderer is not part of this build.");
  return mod.renderVideo;
}
