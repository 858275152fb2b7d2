// Stands in for the video renderer in the browser tests: reports progress in
// held steps and hands back a small real MP4 so the player has something to show.
import type { RenderVideo } from "../src/renderer";
import { invoke } from "./fake-shell";

export async function loadRenderVideo(): Promise<RenderVideo> {
  return async (plan, onProgress, title) => {
    const fake = window.__fake;
    fake.calls.push({ name: "renderVideo", args: { plan, title } });
    const step = async (name: string, fraction: number) => {
      await invokeGate(name);
      onProgress(fraction);
    };
    await invokeGate("render:start");
    onProgress(1 / 300);
    await step("render:half", 0.5);
    await step("render:end", 1);
    const response = await fetch("/template-previews/signal.mp4");
    return new Blob([await response.arrayBuffer()], { type: "video/mp4" });
  };
}

// Each step is a pseudo command of the fake host, so a test can hold it or make it fail.
async function invokeGate(name: string): Promise<void> {
  await invoke(name);
}
