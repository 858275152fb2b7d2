import { createRenderPlan } from "./lib/backend";
import type { Outro, Scene, TemplateId } from "./lib/records";
import type { RenderVideo } from "./renderer";

export interface RenderRequest {
  onProgress: (fraction: number) => void;
  outro: Outro;
  scenes: Scene[];
  sessionId: string;
  sources: unknown;
  template: TemplateId;
  title: string;
}

/** The editor's render call: the sidecar's plan first, then every frame in the page. */
export type RenderCall = (request: RenderRequest) => Promise<Blob>;

export function makeRenderCall(getRenderVideo: () => Promise<RenderVideo>): RenderCall {
  return async ({ onProgress, outro, scenes, sessionId, sources, template, title }) => {
    // The renderer module loads while the sidecar works on the plan.
    const renderer = getRenderVideo();
    renderer.catch(() => {});
    const plan = await createRenderPlan({ outro, scenes, sessionId, sources, template });
    const renderVideo = await renderer;
    return renderVideo(plan, onProgress, title);
  };
}
