import { openDialog } from "../shell";
import { uploadSceneImage } from "../lib/backend";
import type { SceneImage } from "../lib/records";

/**
 * Asks for one image file and copies it into the session workspace.
 * Resolves with null when the user cancels the dialog.
 */
export async function pickAndUploadImage(sessionId: string): Promise<SceneImage | null> {
  const path = await openDialog({
    directory: false,
    multiple: false,
    filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif"] }],
  });
  if (!path) return null;
  return uploadSceneImage(path, sessionId);
}
