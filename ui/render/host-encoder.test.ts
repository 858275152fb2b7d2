import { beforeEach, describe, expect, it, vi } from "vitest";

interface Posted {
  name: string;
  body: unknown;
  contentType?: string;
  query?: Record<string, string>;
}
const posted: Posted[] = [];
let answer: (name: string) => Response | string;

vi.mock("../src/shell", () => ({
  post: async (name: string, body: unknown, contentType?: string, query?: Record<string, string>) => {
    posted.push({ name, body, contentType, query });
    const a = answer(name);
    if (typeof a === "string") throw a; // the bridge rejects with the host's failure text
    return a;
  },
}));

const { hostEncoder } = await import("./host-encoder");
const json = (value: unknown) => new Response(JSON.stringify(value), { headers: { "Content-Type": "application/json" } });

beforeEach(() => {
  posted.length = 0;
  answer = (name) => (name === "encoder/open" ? json({ session: "s1" }) : name === "encoder/supported" ? json({ supported: true }) : json({}));
});

describe("hostEncoder", () => {
  it("asks the host about a frame size and rate", async () => {
    expect(await hostEncoder.supported(720, 1280, 30)).toBe(true);
    answer = () => json({ supported: false });
    expect(await hostEncoder.supported(721, 1280, 30)).toBe(false);
    expect(posted[0]).toMatchObject({ name: "encoder/supported", contentType: "application/json" });
    expect(JSON.parse(posted[0].body as string)).toEqual({ width: 720, height: 1280, fps: 30 });
  });

  it("runs a session: open, audio, frames by index, finish as video/mp4", async () => {
    const session = await hostEncoder.open({ width: 2, height: 2, fps: 30, sampleRate: 48000, channels: 2 });
    expect(JSON.parse(posted[0].body as string)).toEqual({ width: 2, height: 2, fps: 30, sampleRate: 48000, channels: 2 });
    const pcm = new Float32Array([0.5, -0.5]);
    await session.writeAudio(pcm);
    const rgba = new Uint8ClampedArray(16);
    await session.writeFrame(rgba, 7);
    answer = () => new Response(new Uint8Array([1, 2, 3]));
    const video = await session.finish();
    expect(posted.slice(1).map((p) => [p.name, p.query, p.contentType])).toEqual([
      ["encoder/audio", { session: "s1" }, "application/octet-stream"],
      ["encoder/frame", { session: "s1", index: "7" }, "application/octet-stream"],
      ["encoder/finish", { session: "s1" }, "application/octet-stream"],
    ]);
    expect(posted[1].body).toBe(pcm);
    expect(posted[2].body).toBe(rgba);
    expect([video.type, video.size]).toEqual(["video/mp4", 3]);
  });

  it("turns the host's failure text into an error with that message", async () => {
    const session = await hostEncoder.open({ width: 2, height: 2, fps: 30, sampleRate: 48000, channels: 1 });
    answer = () => "Frame 3 arrived before frame 2";
    await expect(session.writeFrame(new Uint8ClampedArray(16), 3)).rejects.toThrow(new Error("Frame 3 arrived before frame 2"));
    await expect(session.abort()).rejects.toBeInstanceOf(Error);
    expect(posted.at(-1)).toMatchObject({ name: "encoder/abort", query: { session: "s1" } });
  });
});
