import { beforeEach, describe, expect, it, vi } from "vitest";
import * as compose from "./compose";
import type { EncoderSession, EncoderSettings, MediaEncoder } from "./host-encoder";
import type { PcmBuffer } from "./narration";
import { FRAME_FONTS, NO_CANVAS_TEXT, NO_MP4_TEXT, UNSUPPORTED_TEXT, renderVideo, sceneAt, type RenderCanvas, type RenderOptions } from "./pipeline";
import { RecordingContext, fakeImage } from "./testing/recording-context";
import type { FrameImage, PlanScene, RenderPlan } from "./types";

vi.mock("./compose", async (original) => {
  const actual = await original<typeof import("./compose")>();
  return { ...actual, composeFrame: vi.fn(actual.composeFrame) };
});
const composeFrame = vi.mocked(compose.composeFrame);

/** A host encoder stand-in that keeps every frame waiting a moment, like a real transfer. */
class FakeEncoder implements MediaEncoder {
  support = true;
  mp4 = new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112]);
  failFrame = -1;
  opened: EncoderSettings[] = [];
  audio: Float32Array[] = [];
  frames: number[] = [];
  inFlight = 0;
  maxInFlight = 0;
  aborted = 0;
  finished = 0;
  supportedAsked: number[][] = [];

  async supported(width: number, height: number, fps: number) {
    this.supportedAsked.push([width, height, fps]);
    return this.support;
  }

  async open(settings: EncoderSettings): Promise<EncoderSession> {
    this.opened.push(settings);
    return {
      writeAudio: async (pcm) => void this.audio.push(pcm),
      writeFrame: async (_rgba, index) => {
        this.inFlight++;
        this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
        await new Promise((r) => setTimeout(r, 0));
        this.inFlight--;
        if (index === this.failFrame) throw new Error("Frame has the wrong size");
        this.frames.push(index);
      },
      finish: async () => (this.finished++, new Blob([this.mp4 as Uint8Array<ArrayBuffer>], { type: "video/mp4" })),
      abort: async () => void this.aborted++,
    };
  }
}

class FakeCanvas implements RenderCanvas {
  width = 300;
  height = 150;
  context: (RecordingContext & { getImageData(): { data: Uint8ClampedArray } }) | null = null;
  constructor(private readonly has2d = true) {}
  getContext(_kind: "2d", settings: CanvasRenderingContext2DSettings) {
    expect(settings.willReadFrequently).toBe(true);
    if (!this.has2d) return null;
    const ctx = new RecordingContext(this.width, this.height) as RecordingContext & { getImageData(): { data: Uint8ClampedArray } };
    ctx.getImageData = () => ({ data: new Uint8ClampedArray(16) });
    this.context = ctx;
    return ctx as never;
  }
}

const silence = (rate = 48000, channels = 1, length = 4): PcmBuffer => {
  const data = Array.from({ length: channels }, (_, c) => Float32Array.from({ length }, (_, i) => c * 10 + i));
  return { sampleRate: rate, numberOfChannels: channels, length, getChannelData: (c) => data[c] };
};

function scene(order: number, startMs: number, extra: Partial<PlanScene> = {}): PlanScene {
  return { order, template: "editorial", startMs, durationMs: 4000, headline: `Scene ${order}`, body: "Body", images: [], ...extra };
}

function plan(durationMs: number, extra: Partial<RenderPlan> = {}): RenderPlan {
  return { format: { width: 720, height: 1280, fps: 30 }, durationMs, scenes: [scene(0, 0), scene(1, 4000)], ...extra };
}

function bytes(blob: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

let encoder: FakeEncoder;
let canvas: FakeCanvas;
let progress: number[];
let fontsAsked: { fonts: readonly string[]; text: string }[];
let closedImages: string[];

function options(extra: Partial<RenderOptions> = {}): RenderOptions {
  return {
    title: "The Daily Brief",
    onProgress: (f) => progress.push(f),
    encoder,
    createCanvas: () => canvas,
    loadImage: async (url) => {
      if (url.includes("missing")) throw new Error("Couldn\u2019t load the image (404).");
      return { ...fakeImage(40, 30, url), close: () => closedImages.push(url) } as FrameImage;
    },
    mixNarration: async () => silence(),
    loadFonts: async (fonts, text) => void fontsAsked.push({ fonts, text }),
    ...extra,
  };
}

beforeEach(() => {
  encoder = new FakeEncoder();
  canvas = new FakeCanvas();
  progress = [];
  fontsAsked = [];
  closedImages = [];
  composeFrame.mockClear();
});

describe("renderVideo", () => {
  it("10,000 ms at 30 fps: 300 frames in order, progress every 15th frame and then 1", async () => {
    const video = await renderVideo(plan(10000), options());
    expect(video.type).toBe("video/mp4");
    expect(new Uint8Array(await bytes(video))).toEqual(encoder.mp4);
    expect(encoder.frames).toEqual(Array.from({ length: 300 }, (_, i) => i));
    const expected = Array.from({ length: 20 }, (_, n) => (n * 15 + 1) / 300);
    expect(progress).toEqual([...expected, 1]);
    expect(encoder.maxInFlight).toBe(2);
  });

  it("10,010 ms gives 301 frames; frame times and scene lookup follow the plan", async () => {
    await renderVideo(plan(10010), options());
    expect(encoder.frames).toHaveLength(301);
    const calls = composeFrame.mock.calls.map(([, , index, localMs, , title]) => ({ index, localMs, title }));
    expect(calls[0]).toEqual({ index: 0, localMs: 0, title: "The Daily Brief" });
    expect(calls[119]).toMatchObject({ index: 0 });
    expect(calls[120]).toEqual({ index: 1, localMs: 0, title: "The Daily Brief" });
    expect(calls[300]).toMatchObject({ index: 1, localMs: 6000 });
  });

  it("opens the encoder with the plan's frame and the mix's audio format, then hands over the interleaved mix", async () => {
    await renderVideo(plan(1000), options({ mixNarration: async () => silence(44100, 2, 3) }));
    expect(encoder.opened).toEqual([{ width: 720, height: 1280, fps: 30, sampleRate: 44100, channels: 2 }]);
    expect(Array.from(encoder.audio[0])).toEqual([0, 10, 1, 11, 2, 12]);
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
  });

  it("loads the four frame faces with the plan's text", async () => {
    const p = plan(100);
    p.scenes[1].body = "Tiếng Việt";
    await renderVideo(p, options());
    expect(fontsAsked[0].fonts).toEqual([
      '600 56px "Newsreader Variable", Georgia, serif',
      '500 30px "Geist Variable", Arial, sans-serif',
      '600 24px "Geist Variable", Arial, sans-serif',
      '700 64px "Geist Variable", Arial, sans-serif',
    ]);
    expect(FRAME_FONTS).toBe(fontsAsked[0].fonts);
    for (const ch of "ếệT…") expect(fontsAsked[0].text).toContain(ch);
  });

  it("fonts that fail to load do not stop the render", async () => {
    await expect(renderVideo(plan(100), options({ loadFonts: () => Promise.reject(new Error("no font")) }))).resolves.toBeInstanceOf(Blob);
  });

  it.each([
    ["an odd width", { width: 721, height: 1280, fps: 30 }, true],
    ["an odd height", { width: 720, height: 1279, fps: 30 }, true],
    ["a frame rate of 0", { width: 720, height: 1280, fps: 0 }, true],
    ["the encoder says no", { width: 720, height: 1280, fps: 30 }, false],
  ])("%s is refused as unsupported before anything is opened", async (_name, format, support) => {
    encoder.support = support;
    await expect(renderVideo(plan(1000, { format }), options())).rejects.toThrow(UNSUPPORTED_TEXT);
    expect(encoder.opened).toEqual([]);
  });

  it("fails without a 2D context", async () => {
    canvas = new FakeCanvas(false);
    await expect(renderVideo(plan(1000), options())).rejects.toThrow(NO_CANVAS_TEXT);
    expect(encoder.opened).toEqual([]);
  });

  it("an image that fails to load is left out and its scene shows no image", async () => {
    const p = plan(5000);
    p.scenes[0].images = [{ url: "missing.png", startMs: 0 }];
    p.scenes[1].images = [{ url: "fine.png", startMs: 0 }];
    await renderVideo(p, options());
    const imageTables = composeFrame.mock.calls.map((c) => c[4]);
    expect([...imageTables[0].keys()]).toEqual(["fine.png"]);
    expect(canvas.context!.draws.some((d) => d.text === "No image")).toBe(true);
    expect(closedImages).toEqual(["fine.png"]);
  });

  it("a narration failure ends the render before the encoder opens", async () => {
    const failing = options({ mixNarration: () => Promise.reject(new Error("Couldn\u2019t load audio for scene 3.")) });
    await expect(renderVideo(plan(1000), failing)).rejects.toThrow("Couldn\u2019t load audio for scene 3.");
    expect(encoder.opened).toEqual([]);
    expect(canvas.width).toBe(0);
  });

  it("an encoder failure mid-way aborts the session and releases everything", async () => {
    encoder.failFrame = 40;
    const p = plan(5000);
    p.scenes[1].images = [{ url: "fine.png", startMs: 0 }];
    await expect(renderVideo(p, options())).rejects.toThrow("Frame has the wrong size");
    expect(encoder.aborted).toBe(1);
    expect(encoder.finished).toBe(0);
    expect(encoder.inFlight).toBe(0);
    expect(encoder.frames.length).toBeLessThan(44);
    expect(closedImages).toEqual(["fine.png"]);
    expect(canvas.width).toBe(0);
    expect(progress).not.toContain(1);
  });

  it("an empty MP4 is a failure", async () => {
    encoder.mp4 = new Uint8Array(0);
    await expect(renderVideo(plan(1000), options())).rejects.toThrow(NO_MP4_TEXT);
    expect(progress).not.toContain(1);
  });

  it("takes the (plan, onProgress, title) form too, which goes to the host's encoder", async () => {
    const calls: number[] = [];
    await expect(renderVideo(plan(100), (f) => calls.push(f), "Title")).rejects.toThrow("The Storyreel host is not available");
    expect(calls).toEqual([]);
  });
});

describe("sceneAt", () => {
  const p = plan(12000, { scenes: [scene(0, 0), scene(1, 4000), scene(2, 8000)] });
  it.each([
    [0, 0],
    [3999.99, 0],
    [4000, 1],
    [7999, 1],
    [8000, 2],
    [20000, 2],
  ])("at %s ms shows scene %s", (tMs, k) => expect(sceneAt(p, tMs)).toBe(k));

  it("stops at the first scene that starts later", () => {
    const unordered = plan(1000, { scenes: [scene(0, 0), scene(1, 5000), scene(2, 100)] });
    expect(sceneAt(unordered, 200)).toBe(0);
  });
});
