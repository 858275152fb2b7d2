import { post } from "../src/shell";

export interface EncoderSettings {
  width: number;
  height: number;
  fps: number;
  sampleRate: number;
  channels: number;
}

/** One encoding session: narration first, then every frame in order, then finish or abort. */
export interface EncoderSession {
  /** Interleaved float PCM at the session's rate and channel count, all of it at once. */
  writeAudio(pcm: Float32Array): Promise<void>;
  /** RGBA pixels of frame `index`; resolves once the encoder has taken them. */
  writeFrame(rgba: Uint8ClampedArray, index: number): Promise<void>;
  finish(): Promise<Blob>;
  abort(): Promise<void>;
}

export interface MediaEncoder {
  supported(width: number, height: number, fps: number): Promise<boolean>;
  open(settings: EncoderSettings): Promise<EncoderSession>;
}

// The bridge rejects with the host's failure text; callers show error messages.
function asError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(String(failure));
}

async function call(name: string, body: BodyInit, contentType: string, query?: Record<string, string>): Promise<Response> {
  try {
    return await post(name, body, contentType, query);
  } catch (failure) {
    throw asError(failure);
  }
}

async function callJson<T>(name: string, args: object): Promise<T> {
  const response = await call(name, JSON.stringify(args), "application/json");
  return (await response.json()) as T;
}

/** The host's H.264/AAC encoder and MP4 writer, reached through the shell's binary endpoints. */
export const hostEncoder: MediaEncoder = {
  async supported(width, height, fps) {
    const answer = await callJson<{ supported?: unknown }>("encoder/supported", { width, height, fps });
    return answer.supported === true;
  },

  async open(settings) {
    const { session } = await callJson<{ session: string }>("encoder/open", { ...settings });
    const octets = "application/octet-stream";
    return {
      async writeAudio(pcm) {
        await call("encoder/audio", pcm as Float32Array<ArrayBuffer>, octets, { session });
      },
      async writeFrame(rgba, index) {
        await call("encoder/frame", rgba as Uint8ClampedArray<ArrayBuffer>, octets, { session, index: String(index) });
      },
      async finish() {
        const response = await call("encoder/finish", "", octets, { session });
        return new Blob([await response.arrayBuffer()], { type: "video/mp4" });
      },
      async abort() {
        await call("encoder/abort", "", octets, { session });
      },
    };
  },
};
