import { outroIsUsed, type Outro, type Preview } from "../lib/records";

/** Scenes of the video as the viewer sees them: the end card counts when it is used. */
export function videoSceneCount(content: Pick<Preview, "scenes">, outro: Outro): number {
  return content.scenes.length + (outroIsUsed(outro) ? 1 : 0);
}
