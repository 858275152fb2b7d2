import { describe, expect, test } from "vitest";
import type { Outro, Scene } from "../lib/records";
import { videoSceneCount } from "./summary";

const scene = (id: string): Scene => ({ id, headline: "h", text: "t", images: [] });
const logo = { assetId: "1", url: "/tmp/storyreel/s/logo.png" };

describe("videoSceneCount", () => {
  test.each<[string, Outro, number]>([
    ["no end card", { text: "", image: null }, 2],
    ["a message of spaces only", { text: "   \n", image: null }, 2],
    ["a message", { text: "Follow us", image: null }, 3],
    ["an image with a blank message", { text: "  ", image: logo }, 3],
    ["both", { text: "Follow us", image: logo }, 3],
  ])("two scenes and %s -> %i", (_, outro, count) => {
    expect(videoSceneCount({ scenes: [scene("a"), scene("b")] }, outro)).toBe(count);
  });
});
