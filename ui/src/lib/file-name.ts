const FORBIDDEN = /[<>:"/\\|?*]/g;

/** The file name proposed in the save dialog for a video about `topic`. */
export function defaultVideoFileName(topic: string): string {
  const cleaned = topic
    .replace(FORBIDDEN, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
  // Count characters, not UTF-16 units, so a cut never splits an emoji.
  const kept = Array.from(cleaned).slice(0, 80).join("");
  return (kept === "" ? "storyreel" : kept) + ".mp4";
}
