import { convertFileSrc } from "../shell";

const PASS_THROUGH = /^(https?|blob|asset):/i;

/**
 * Turns a stored image or audio address into one the web view can load.
 * Local files go through the host's asset protocol, which serves only the
 * session workspaces.
 */
export function toAssetUrl(url: string): string {
  if (PASS_THROUGH.test(url)) return url;
  if (/^file:/i.test(url)) return convertFileSrc(localPathOfFileUrl(url));
  return convertFileSrc(url);
}

function localPathOfFileUrl(url: string): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.replace(/^file:(\/\/[^/]*)?/i, "");
  }
  try {
    path = decodeURIComponent(path);
  } catch {
    // A stray "%" is part of the file name, not an escape.
  }
  // file:///C:/Users/... carries the drive behind a slash that Windows paths lack.
  return /^\/[A-Za-z]:(\/|$)/.test(path) ? path.slice(1) : path;
}
