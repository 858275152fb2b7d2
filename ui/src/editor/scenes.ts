import { MAX_SCENE_IMAGES, isBlank, type Scene, type SceneImage } from "../lib/records";

// Pure edits of the scene list. Each returns new arrays and objects and keeps
// every member it does not touch, known or not.

export function newScene(id: string = "scene-" + crypto.randomUUID()): Scene {
  return { headline: "", id, images: [], imageStatus: "needs_image", sourceRefs: [], text: "" };
}

/** Inserts `scene` before the one at `position` (at the end when position equals the count). */
export function insertScene(scenes: readonly Scene[], position: number, scene: Scene): Scene[] {
  return [...scenes.slice(0, position), scene, ...scenes.slice(position)];
}

/** The last scene always stays. */
export function deleteScene(scenes: readonly Scene[], id: string): Scene[] {
  return scenes.length > 1 ? scenes.filter((s) => s.id !== id) : [...scenes];
}

export function replaceScene(scenes: readonly Scene[], changed: Scene): Scene[] {
  return scenes.map((s) => (s.id === changed.id ? changed : s));
}

export function withUploadedImage(scene: Scene, image: SceneImage): Scene {
  return { ...scene, images: [...scene.images, image].slice(0, MAX_SCENE_IMAGES) };
}

export function withoutImage(scene: Scene, assetId: string): Scene {
  return { ...scene, images: scene.images.filter((img) => img.assetId !== assetId) };
}

export function withFoundImages(scene: Scene, images: SceneImage[]): Scene {
  return { ...scene, images };
}

export function hasBlankScene(scenes: readonly Scene[]): boolean {
  return scenes.some((s) => isBlank(s.headline) || isBlank(s.text));
}
