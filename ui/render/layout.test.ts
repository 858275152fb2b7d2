import { describe, expect, it } from "vitest";
import {
  bodyScrollOffset,
  currentImageIndex,
  drawContain,
  drawCover,
  fitTitle,
  ramp,
  shownImages,
  slideOffset,
  smoothstep,
  wrapWords,
} from "./layout";
import { fakeImage, recordingContext } from "./testing/recording-context";
import type { PlanScene } from "./types";

// In the fake, a 20px font makes every character 10 px wide.
function ctx20() {
  const ctx = recordingContext();
  ctx.font = "500 20px sans";
  return ctx;
}

describe("smoothstep and ramp", () => {
  it.each([
    [-1, 0],
    [0, 0],
    [0.25, 0.15625],
    [0.5, 0.5],
    [1, 1],
    [3, 1],
  ])("smoothstep(%s) = %s", (x, y) => expect(smoothstep(x)).toBe(y));

  it("scales by the scene alpha and stands at alpha when not animating", () => {
    expect(ramp({ localMs: 350, alpha: 1, animate: true }, 100, 500)).toBe(0.5);
    expect(ramp({ localMs: 350, alpha: 0.5, animate: true }, 100, 500)).toBe(0.25);
    expect(ramp({ localMs: 99, alpha: 1, animate: true }, 100, 500)).toBe(0);
    expect(ramp({ localMs: 0, alpha: 0.3, animate: false }, 100, 500)).toBe(0.3);
    expect(slideOffset(0.25, 12)).toBe(9);
  });
});

describe("wrapWords", () => {
  it.each([
    ["greedy break at the width", "aaa bbb ccc", 70, ["aaa bbb", "ccc"]],
    ["runs of spaces act as one", "aaa    bbb", 70, ["aaa bbb"]],
    ["a line break is no forced break", "aaa\nbbb", 70, ["aaa bbb"]],
    ["tabs and leading whitespace", "\t  aaa\tbbb  ", 70, ["aaa bbb"]],
    ["a long word stands alone and overflows", "a bbbbbbbbbbbb c", 50, ["a", "bbbbbbbbbbbb", "c"]],
    ["exactly the width fits", "aaaa bb", 70, ["aaaa bb"]],
    ["empty text", "", 70, []],
    ["only whitespace", " \n\t ", 70, []],
  ])("%s", (_name, text, width, lines) => {
    expect(wrapWords(ctx20(), text, width)).toEqual(lines);
  });
});

it("remembered layouts still follow the context's font", () => {
  const ctx = ctx20();
  expect(wrapWords(ctx, "aaa bbb ccc", 70)).toEqual(["aaa bbb", "ccc"]);
  ctx.font = "500 10px sans";
  expect(wrapWords(ctx, "aaa bbb ccc", 70)).toEqual(["aaa bbb ccc"]);
  expect(fitTitle(ctx, "abcdefghijkl", 70)).toBe("abcdefghijkl");
  ctx.font = "500 20px sans";
  expect(fitTitle(ctx, "abcdefghijkl", 70)).toBe("abcdef\u2026");
});

describe("fitTitle", () => {
  it.each([
    ["fits as it is, trimmed", "  Daily  ", 100, "Daily"],
    ["empty gives the product name", "", 200, "STORYREEL"],
    ["blank gives the product name", "   ", 200, "STORYREEL"],
    ["product name cut when even it does not fit", "", 50, "STOR\u2026"],
    ["cut with an ellipsis", "Breaking news today", 100, "Breaking\u2026"],
    ["drops the trailing space before the ellipsis", "ab cdefgh", 40, "ab\u2026"],
    ["a lone first character keeps its ellipsis", "Wide", 5, "W\u2026"],
  ])("%s", (_name, text, width, expected) => {
    expect(fitTitle(ctx20(), text, width)).toBe(expected);
  });
});

describe("image fitting", () => {
  it("contain centres the whole image in the box", () => {
    const ctx = recordingContext();
    drawContain(ctx, fakeImage(200, 100), 48, 350, 624, 570);
    expect(ctx.draws).toMatchObject([{ op: "drawImage", x: 48, y: 350 + (570 - 312) / 2, w: 624, h: 312 }]);
  });

  it("cover fills the box, clipped to it, overflow cut equally", () => {
    const ctx = recordingContext();
    drawCover(ctx, fakeImage(100, 100), 0, 92, 720, 650);
    expect(ctx.draws).toMatchObject([
      { op: "drawImage", x: 0, y: 92 + (650 - 720) / 2, w: 720, h: 720, clips: ["rect 0,92 720 650"] },
    ]);
    expect(ctx.saves).toBe(ctx.restores);
  });
});

describe("current image", () => {
  const a = fakeImage(10, 10, "a");
  const b = fakeImage(10, 10, "b");
  const images = [
    { url: "a", startMs: 500 },
    { url: "b", startMs: 3000 },
  ];

  it.each([
    ["first image before its own start", 0, 0],
    ["first until the second starts", 2999, 0],
    ["second from its start on", 3000, 1],
  ])("%s", (_name, localMs, index) => {
    const shown = shownImages(images, new Map([["a", a], ["b", b]]));
    expect(currentImageIndex(shown, localMs)).toBe(index);
  });

  it("a failed image drops out, so the next takes its time", () => {
    const shown = shownImages(images, new Map([["b", b]]));
    expect(shown.map((s) => s.image)).toEqual([b]);
    expect(currentImageIndex(shown, 0)).toBe(0);
    expect(shownImages(images, new Map())).toEqual([]);
  });
});

describe("body scroll", () => {
  const scene = (durationMs: number, audioMs?: number) =>
    ({ order: 0, startMs: 0, durationMs, audio: audioMs === undefined ? undefined : { url: "x", durationMs: audioMs } }) as PlanScene;

  it.each([
    ["five lines never move", scene(8000), 5, 7400, 0],
    ["eight lines stand still until 1.5 s", scene(8000), 8, 1500, 0],
    ["eight lines scroll three line heights by 600 ms before the end", scene(8000), 8, 7400, 3 * 42],
    ["halfway along the easing curve", scene(8000), 8, 4450, 1.5 * 42],
    ["narration length rules over the scene length", scene(20000, 8000), 8, 7400, 3 * 42],
    ["2,000 ms narration: still at 1,500", scene(6000, 2000), 8, 1500, 0],
    ["2,000 ms narration: final at 1,501", scene(6000, 2000), 8, 1501, 3 * 42],
  ])("%s", (_name, s, lines, localMs, offset) => {
    expect(bodyScrollOffset(s, lines, 42, localMs)).toBeCloseTo(offset, 9);
  });
});
