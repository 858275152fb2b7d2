import type { RenderPlan } from "./lib/records";

/** Draws a render plan into MP4 bytes, reporting progress from 0 to 1. */
export type RenderVideo = (plan: RenderPlan, onProgress: (fraction: number) => void, title: string) => Promise<Blob>;

// The renderer is loaded on first use: the screens need none of it to start.
export async function loadRenderVideo(): Promise<RenderVideo> {
  const { renderVideo } = await import("../render/index");
  return (plan, onProgress, title) => renderVideo(plan, onProgress, title);
}

declare global {
  interface Window {
    /** For tools that drive the real page (scripts/render-plan): the renderer module, loaded on first use. */
    __storyreelRenderer?: () => Promise<typeof import("../render/index")>;
  }
}
if (typeof window !== "undefined") window.__storyreelRenderer = () => import("../render/index");
