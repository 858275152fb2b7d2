import { invoke } from "../shell";
import type { ImageSearchResult, Outro, Preview, RenderPlan, Scene, SceneImage, TemplateId } from "./records";

// The five host commands, each called with one object of named arguments.
// Scenes, sources and the outro go out whole, unknown members included.

export function createPreview(prompt: string): Promise<Preview> {
  return invoke<Preview>("create_preview", { prompt });
}

export function searchSceneImages(scene: Scene, sessionId: string): Promise<ImageSearchResult> {
  return invoke<ImageSearchResult>("search_scene_images", { scene, sessionId });
}

export function uploadSceneImage(path: string, sessionId: string): Promise<SceneImage> {
  return invoke<SceneImage>("upload_scene_image", { path, sessionId });
}

export interface RenderPlanRequest {
  outro: Outro;
  scenes: Scene[];
  sessionId: string;
  sources: unknown;
  template: TemplateId;
}

export function createRenderPlan(request: RenderPlanRequest): Promise<RenderPlan> {
  const { outro, scenes, sessionId, sources, template } = request;
  // The command requires `sources`; a preview that came without it sends null.
  return invoke<RenderPlan>("create_render_plan", {
    outro,
    scenes,
    sessionId,
    sources: sources === undefined ? null : sources,
    template,
  });
}

export async function cleanupSession(sessionId: string): Promise<void> {
  await invoke<null>("cleanup_session", { sessionId });
}
