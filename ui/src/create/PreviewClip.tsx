import type { VideoHTMLAttributes } from "react";
import { usePlayableClip } from "../lib/clip-url";

/** A template's looping preview clip, played from a blob of the compiled-in file. */
export function PreviewClip({ url, ...video }: { url: string } & Omit<VideoHTMLAttributes<HTMLVideoElement>, "src">) {
  const src = usePlayableClip(url);
  return <video src={src} data-clip={url} {...video} />;
}
