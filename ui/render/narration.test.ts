import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { interleave, mixNarration, type DecodingContext, type PcmBuffer } from "./narration";
import type { PlanScene, RenderPlan } from "./types";

class Pcm implements PcmBuffer {
  readonly channels: Float32Array[];
  constructor(readonly sampleRate: number, channels: number[][] | { count: number; length: number }) {
    this.channels = Array.isArray(channels)
      ? channels.map((c) => Float32Array.from(c))
      : Array.from({ length: channels.count }, () => new Float32Array(channels.length));
  }
  get numberOfChannels() { return this.channels.length; }
  get length() { return this.channels[0].length; }
  getChannelData(c: number) { return this.channels[c]; }
}

// Clips by URL; the fake fetch answers with the URL as the body and the fake
// decoder looks the clip up by it.
let clips: Record<string, Pcm | number>;
let closed: number;

function context(): DecodingContext {
  return {
    async decodeAudioData(data) {
      const clip = clips[new TextDecoder().decode(data)];
      if (!(clip instanceof Pcm)) throw new Error("EncodingError: Decoding failed");
      return clip;
    },
    createBuffer: (count, length, rate) => {
      if (length <= 0) throw new Error("NotSupportedError: length must be positive");
      return new Pcm(rate, { count, length });
    },
    async close() { closed++; },
  };
}

beforeEach(() => {
  clips = {};
  closed = 0;
  vi.stubGlobal("fetch", async (url: string) => {
    const status = typeof clips[url] === "number" ? (clips[url] as number) : 200;
    return new Response(url, { status });
  });
});
afterEach(() => vi.unstubAllGlobals());

function plan(durationMs: number, scenes: Array<[startMs: number, url?: string]>): RenderPlan {
  return {
    format: { width: 720, height: 1280, fps: 30 },
    durationMs,
    scenes: scenes.map(([startMs, url], order): PlanScene => ({ order, startMs, durationMs: 1000, audio: url ? { url: `http://a/${url}` } : undefined })),
  };
}
const clip = (name: string, pcm: Pcm | number) => (clips[`http://a/${name}`] = pcm);
const channel = (mix: PcmBuffer, c: number) => Array.from(mix.getChannelData(c));

describe("mixNarration", () => {
  it("a plan without narration gives one silent channel at 48 kHz, full length", async () => {
    const mix = await mixNarration(plan(1500, [[0], [700]]), context);
    expect([mix.numberOfChannels, mix.sampleRate, mix.length]).toEqual([1, 48000, 72000]);
    expect(mix.getChannelData(0).every((v) => v === 0)).toBe(true);
    expect(closed).toBe(1);
  });

  it("a mono clip sounds on both channels of a stereo mix; rate and length from the first clip", async () => {
    clip("stereo", new Pcm(10, [[1, 1], [2, 2]]));
    clip("mono", new Pcm(10, [[5, 6, 7]]));
    const mix = await mixNarration(plan(1000, [[0, "stereo"], [500, "mono"]]), context);
    expect([mix.numberOfChannels, mix.sampleRate]).toEqual([2, 10]);
    expect(channel(mix, 0)).toEqual([1, 1, 0, 0, 0, 5, 6, 7, 0, 0]);
    expect(channel(mix, 1)).toEqual([2, 2, 0, 0, 0, 5, 6, 7, 0, 0]);
  });

  it("a later clip overwrites the earlier one from its own start; without one the earlier keeps sounding", async () => {
    clip("long", new Pcm(10, [[1, 1, 1, 1, 1, 1]]));
    clip("next", new Pcm(10, [[2, 2]]));
    const overwritten = await mixNarration(plan(1000, [[0, "long"], [300, "next"]]), context);
    expect(channel(overwritten, 0)).toEqual([1, 1, 1, 2, 2, 1, 0, 0, 0, 0]);
    const kept = await mixNarration(plan(1000, [[0, "long"], [300]]), context);
    expect(channel(kept, 0)).toEqual([1, 1, 1, 1, 1, 1, 0, 0, 0, 0]);
  });

  it("a clip running past the end is cut", async () => {
    clip("tail", new Pcm(10, [[1, 2, 3, 4, 5]]));
    const mix = await mixNarration(plan(500, [[0], [200, "tail"]]), context);
    expect(channel(mix, 0)).toEqual([0, 0, 1, 2, 3]);
  });

  it.each([
    ["higher rate takes every other sample", 20, Array.from({ length: 20 }, (_, i) => i), [0, 2, 4, 6, 8, 10, 12, 14, 16, 18]],
    ["lower rate repeats the nearest lower sample", 4, [1, 2, 3, 4], [1, 1, 1, 2, 2, 3, 3, 3, 4, 4]],
    ["same rate passes sample for sample", 10, [9, 8, 7], [9, 8, 7, 0, 0, 0, 0, 0, 0, 0]],
  ])("rate mapping: %s", async (_name, rate, samples, expected) => {
    clip("first", new Pcm(10, [[0]]));
    clip("other", new Pcm(rate, [samples]));
    const mix = await mixNarration(plan(1000, [[0, "first"], [0, "other"]]), context);
    expect(channel(mix, 0)).toEqual(expected);
  });

  it("a clip that answers 404 names its scene (order + 1)", async () => {
    clip("ok", new Pcm(10, [[1]]));
    clip("gone", 404);
    await expect(mixNarration(plan(1000, [[0, "ok"], [300, "ok"], [600, "gone"]]), context)).rejects.toThrow(
      "Couldn\u2019t load audio for scene 3.",
    );
    expect(closed).toBe(1);
  });

  it("a clip that cannot be decoded fails with the decoder's own error", async () => {
    clips["http://a/garbled"] = 200;
    await expect(mixNarration(plan(1000, [[0, "garbled"]]), context)).rejects.toThrow("EncodingError: Decoding failed");
  });
});

it("interleave lays channels frame by frame", () => {
  expect(Array.from(interleave(new Pcm(10, [[1, 2, 3], [4, 5, 6]])))).toEqual([1, 4, 2, 5, 3, 6]);
});
