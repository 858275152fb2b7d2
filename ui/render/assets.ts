// One address rule for the whole page: the screens show thumbnails with it too.
import { toAssetUrl } from "../src/lib/asset-url";
import type { FrameImage } from "./types";

export { toAssetUrl };

/** Fetches and fully decodes an image so that drawing it later costs no decoding. */
export async function loadImage(url: string): Promise<FrameImage> {
  const response = await fetch(toAssetUrl(url));
  if (!response.ok) throw new Error(`Couldn\u2019t load the image (${response.status}).`);
  return createImageBitmap(await response.blob());
}
