import { toAssetUrl } from "./assets";
import type { RenderPlan } from "./types";

/** Planar PCM: what the mix is made of and what it returns. */
export interface PcmBuffer {
  readonly numberOfChannels: number;
  readonly sampleRate: number;
  readonly length: number;
  getChannelData(channel: number): Float32Array;
}

/** The part of a Web Audio context the mix needs. */
export interface DecodingContext {
  decodeAudioData(data: ArrayBuffer): Promise<PcmBuffer>;
  createBuffer(channels: number, length: number, sampleRate: number): PcmBuffer;
  close?(): Promise<void>;
}

const SILENT_RATE = 48000;

// An offline context decodes without an audio device or a user gesture, and
// hands every clip over at one rate of our choosing.
function defaultContext(): DecodingContext {
  return new OfflineAudioContext(1, 1, SILENT_RATE) as unknown as DecodingContext;
}

async function decodeClip(context: DecodingContext, url: string, order: number): Promise<PcmBuffer> {
  const response = await fetch(toAssetUrl(url));
  if (!response.ok) throw new Error(`Couldn\u2019t load audio for scene ${order + 1}.`);
  return context.decodeAudioData(await response.arrayBuffer());
}

/**
 * All narration clips of the plan in one buffer as long as the video: each clip
 * at its scene's start, a later clip overwriting an earlier one where they meet.
 */
export async function mixNarration(
  plan: RenderPlan,
  createContext: () => DecodingContext = defaultContext,
): Promise<PcmBuffer> {
  const context = createContext();
  try {
    const voiced = plan.scenes.filter((scene) => scene.audio);
    const clips = await Promise.all(voiced.map((scene) => decodeClip(context, scene.audio!.url, scene.order)));

    const rate = clips.length > 0 ? clips[0].sampleRate : SILENT_RATE;
    const channels = Math.max(1, ...clips.map((clip) => clip.numberOfChannels));
    const mix = context.createBuffer(channels, Math.ceil((plan.durationMs / 1000) * rate), rate);

    clips.forEach((clip, i) => {
      const start = Math.round((voiced[i].startMs / 1000) * rate);
      const count = Math.round((clip.length / clip.sampleRate) * rate);
      for (let c = 0; c < channels; c++) {
        const source = clip.getChannelData(Math.min(c, clip.numberOfChannels - 1));
        const target = mix.getChannelData(c);
        for (let k = 0; k < count; k++) {
          const s = Math.floor((k * clip.sampleRate) / rate);
          const t = start + k;
          if (t >= target.length || s >= clip.length) break;
          if (t >= 0) target[t] = source[s];
        }
      }
    });
    return mix;
  } finally {
    await context.close?.().catch(() => undefined);
  }
}

/** The mix as one interleaved block, the layout the encoder takes. */
export function interleave(buffer: PcmBuffer): Float32Array {
  const channels = buffer.numberOfChannels;
  const out = new Float32Array(buffer.length * channels);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < buffer.length; i++) out[i * channels + c] = data[i];
  }
  return out;
}
