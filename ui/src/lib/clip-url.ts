import { useEffect, useState } from "react";

// The web view's media player cannot read the app's own scheme, but it plays
// blob: addresses, so each compiled-in clip is fetched once and kept as a
// blob for the life of the page (the three clips are small and reused by the
// picker and the preview dialog alike).
const cache = new Map<string, Promise<string>>();

function blobUrlFor(url: string): Promise<string> {
  let pending = cache.get(url);
  if (!pending) {
    pending = fetch(url)
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then((b) => URL.createObjectURL(b))
      .catch(() => {
        // Fall back to the address itself; players that can read it still work.
        cache.delete(url);
        return url;
      });
    cache.set(url, pending);
  }
  return pending;
}

/** A playable address for a compiled-in clip; undefined until it is ready. */
export function usePlayableClip(url: string | undefined): string | undefined {
  const [playable, setPlayable] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (!url) {
      setPlayable(undefined);
      return;
    }
    let live = true;
    blobUrlFor(url).then((u) => live && setPlayable(u));
    return () => {
      live = false;
    };
  }, [url]);
  return playable;
}
