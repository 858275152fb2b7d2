import { convertFileSrc } from "../src/shell";
import type { FrameImage } from "./types";

const PASS_THROUGH = ["http:", "https:", "blob:", "asset:"];
const DRIVE_PATH = /^\/[A-Za-z]:\//;

/**
 * Turns a stored image or narration address, or a local path, into something
 * the web view can fetch. Local files go through the host's asset protocol,
 * which serves only the workspace folder.
 */
export function toAssetUrl(url: string): string {
  if (PASS_THROUGH.some((scheme) => url.startsWith(scheme))) return url;
  let path = url;
  if (url.startsWith("file:")) {
    path = decodeURIComponent(new URL(url).pathname);
    if (DRIVE_PATH.test(path)) path = path.slice(1);
  }
  return convertFileSrc(path);
}

/** Fetches and fully decodes an image so that drawing it later costs no decoding. */
export async function loadImage(url: string): Promise<FrameImage> {
  const response = await fetch(toAssetUrl(url));
  if (!response.ok) throw new Error(`Couldn\u2019t load the image (${response.status}).`);
  return createImageBitmap(await response.blob());
}
