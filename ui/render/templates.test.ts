import { describe, expect, it } from "vitest";
import { drawCircuitScene } from "./circuit";
import { drawEditorialScene } from "./editorial";
import { SANS_STACK, SERIF_STACK } from "./layout";
import { drawSignalScene } from "./signal";
import { fakeImage, recordingContext, type Draw } from "./testing/recording-context";
import type { FrameImage, ImageTable, PlanScene } from "./types";

const sans = (w: number, px: number) => `${w} ${px}px ${SANS_STACK}`;
const serif = (w: number, px: number) => `${w} ${px}px ${SERIF_STACK}`;
const photo = fakeImage(200, 100, "photo");
const second = fakeImage(100, 200, "second");
const table: ImageTable = new Map<string, FrameImage>([
  ["photo.png", photo],
  ["second.png", second],
]);

function scene(extra: Partial<PlanScene> = {}): PlanScene {
  return {
    order: 0,
    startMs: 0,
    durationMs: 8000,
    headline: "Alpha beta",
    body: "Short body",
    images: [{ url: "photo.png", startMs: 0 }],
    ...extra,
  };
}

type Template = "editorial" | "signal" | "circuit";

function draw(template: Template, s: PlanScene, opts: { localMs?: number; alpha?: number; animate?: boolean; index?: number; count?: number; title?: string } = {}) {
  const ctx = recordingContext();
  const { localMs = 5000, alpha = 1, animate = true, index = 0, count = 3, title = "The Daily Brief" } = opts;
  if (template === "editorial") drawEditorialScene(ctx, s, localMs, table, alpha, animate, title);
  else if (template === "signal") drawSignalScene(ctx, s, index, count, localMs, table, alpha, animate, title);
  else drawCircuitScene(ctx, s, index, count, localMs, table, alpha, animate, title);
  expect(ctx.saves).toBe(ctx.restores);
  for (const d of ctx.draws) expect(d.depth, "every element inside its own saved state").toBeGreaterThan(0);
  return ctx;
}

const nonGrid = (draws: Draw[]) => draws.filter((d) => d.op !== "stroke" || d.lineWidth !== 1);

describe("final layouts, element by element", () => {
  it("Editorial", () => {
    const ctx = draw("editorial", scene(), { animate: false });
    expect(ctx.draws).toMatchObject([
      { op: "fillText", text: "The Daily Brief", x: 48, y: 66, fill: "#191919", font: sans(600, 24), alpha: 1 },
      { op: "fillText", text: "Alpha beta", x: 48, y: 150, fill: "#191919", font: serif(600, 56) },
      { op: "drawImage", image: photo, x: 48, y: 350 + (570 - 312) / 2, w: 624, h: 312 },
      { op: "fillText", text: "Short body", x: 48, y: 990, fill: "#191919", font: sans(500, 30), clips: ["rect 48,958 624 218"] },
      { op: "fillRect", x: 48, y: 1280 - 58, w: 624, h: 4, fill: "#b3261e" },
    ]);
    expect(ctx.draws).toHaveLength(5);
  });

  it("Signal", () => {
    const ctx = draw("signal", scene(), { animate: false, index: 0, count: 3 });
    expect(ctx.draws).toMatchObject([
      { op: "fillRect", x: 0, y: 0, w: 720, h: 92, fill: "#98e448" },
      { op: "fillText", text: "The Daily Brief", x: 40, y: 57, fill: "#071605", font: sans(700, 24) },
      { op: "drawImage", image: photo, x: -(1300 - 720) / 2, y: 92, w: 1300, h: 650, clips: ["rect 0,92 720 650"] },
      { op: "fillRect", x: 0, y: 92, w: 720, h: 650, fill: "rgba(7, 22, 5, 0.2)", clips: [] },
      { op: "fillText", text: "Alpha beta", x: 40, y: 830, fill: "#f7f5ea", font: sans(700, 62) },
      { op: "fillText", text: "Short body", x: 40, y: 1010, fill: "#c9f994", font: sans(500, 28), clips: ["rect 40,982 640 203"] },
      { op: "fillRect", x: 40, y: 1238, w: 640, h: 8, fill: "#234826" },
      { op: "fillRect", x: 40, y: 1238, w: 640 / 3, h: 8, fill: "#98e448" },
    ]);
    expect(ctx.draws).toHaveLength(8);
  });

  it("Circuit", () => {
    const ctx = draw("circuit", scene(), { animate: false, index: 1, count: 3 });
    const grid = ctx.draws.filter((d) => d.op === "stroke" && d.lineWidth === 1);
    expect(grid).toHaveLength(16 + 27); // x 0..720 (720 included), y 0..1248
    expect(grid[0]).toMatchObject({ path: ["M 0,0", "L 0,1280"], stroke: "#39d9ff", alpha: 0.22 });
    expect(grid[15].path).toEqual(["M 720,0", "L 720,1280"]);
    expect(grid[16].path).toEqual(["M 0,0", "L 720,0"]);
    expect(grid[42].path).toEqual(["M 0,1248", "L 720,1248"]);
    expect(ctx.draws.slice(0, 43)).toEqual(grid);
    expect(nonGrid(ctx.draws)).toMatchObject([
      { op: "fillRect", x: 40, y: 42, w: 18, h: 18, fill: "#39d9ff" },
      { op: "fillText", text: "The Daily Brief", x: 76, y: 60, fill: "#f4fbff", font: sans(700, 24) },
      { op: "fillText", text: "SYSTEM / LIVE", x: 40, y: 105, fill: "#6b88a6", font: sans(600, 18) },
      { op: "drawImage", image: photo, x: 40 - (1100 - 640) / 2, y: 146, w: 1100, h: 550, clips: ["rect 40,146 640 550"] },
      { op: "fillRect", x: 40, y: 146, w: 640, h: 550, fill: "rgba(6, 17, 31, 0.22)" },
      { op: "strokeRect", x: 40, y: 146, w: 640, h: 550, stroke: "#39d9ff", lineWidth: 3 },
      { op: "fillRect", x: 40, y: 146, w: 92, h: 8, fill: "#39d9ff" },
      { op: "fillRect", x: 720 - 132, y: 688, w: 92, h: 8, fill: "#39d9ff" },
      { op: "fillText", text: "Alpha beta", x: 40, y: 790, fill: "#f4fbff", font: sans(700, 62) },
      { op: "fillText", text: "Short body", x: 40, y: 980, fill: "#9cc4e8", font: sans(500, 28), clips: ["rect 40,952 640 203"] },
      { op: "fillRect", x: 40, y: 1238, w: 640, h: 8, fill: "#173650" },
      { op: "fillRect", x: 40, y: 1238, w: (640 * 2) / 3, h: 8, fill: "#39d9ff" },
    ]);
  });
});

const titleText = (d: Draw) => d.text === "The Daily Brief";
const headlineText = (d: Draw) => d.text === "Alpha beta";
const bodyText = (d: Draw) => d.text === "Short body";
const fill = (colour: string) => (d: Draw) => d.op === "fillRect" && d.fill === colour;
const image = (d: Draw) => d.op === "drawImage";
const gridLine = (d: Draw) => d.op === "stroke" && d.lineWidth === 1;
const headerMark = (d: Draw) => d.op === "fillRect" && d.w === 18;

describe("ramps and slide-ins at chosen times (each at half its ramp)", () => {
  it.each<[Template, string, (d: Draw) => boolean, number, number, number, number]>([
    ["editorial", "title", titleText, 175, 0.5, 48, 66],
    ["editorial", "headline slides 12 px down", headlineText, 350, 0.5, 48, 156],
    ["editorial", "image", image, 600, 0.5, 48, 350 + 129],
    ["editorial", "body slides 10 px down", bodyText, 925, 0.5, 48, 995],
    ["editorial", "bottom rule", fill("#b3261e"), 1150, 0.5, 48, 1222],
    ["signal", "header band", fill("#98e448"), 125, 0.5, 0, 0],
    ["signal", "title on the band", titleText, 125, 0.5, 40, 57],
    ["signal", "image", image, 325, 0.5, -290, 92],
    ["signal", "headline slides 18 px right", headlineText, 475, 0.5, 49, 830],
    ["signal", "body", bodyText, 900, 0.5, 40, 1010],
    ["signal", "progress track", fill("#234826"), 1075, 0.5, 40, 1238],
    ["circuit", "grid at 0.22 of its ramp", gridLine, 150, 0.11, 0, 0],
    ["circuit", "header mark", headerMark, 125, 0.5, 40, 42],
    ["circuit", "image panel", image, 345, 0.5, -190, 146],
    ["circuit", "headline slides 20 px right", headlineText, 505, 0.5, 50, 790],
    ["circuit", "body", bodyText, 900, 0.5, 40, 980],
    ["circuit", "progress fill", (d) => fill("#39d9ff")(d) && d.h === 8 && d.y > 1000, 1075, 0.5, 40, 1238],
  ])("%s %s", (template, _name, pick, localMs, alpha, x, y) => {
    const d = draw(template, scene(), { localMs }).draws.find(pick)!;
    expect(d.alpha).toBeCloseTo(alpha, 12);
    expect(d.x).toBeCloseTo(x, 9);
    expect(d.y).toBeCloseTo(y, 9);
  });

  it("the scene alpha scales ramps and so keeps sliding elements shifted", () => {
    const d = draw("signal", scene(), { localMs: 5000, alpha: 0.5 }).draws.find(headlineText)!;
    expect(d.alpha).toBe(0.5);
    expect(d.x).toBe(40 + 9);
  });

  it.each<[Template, number]>([
    ["editorial", 1350],
    ["signal", 1250],
    ["circuit", 1250],
  ])("%s is complete at %s ms and not a moment before", (template, doneMs) => {
    const final = draw(template, scene(), { animate: false }).draws;
    expect(draw(template, scene(), { localMs: doneMs }).draws).toEqual(final);
    expect(draw(template, scene(), { localMs: doneMs - 1 }).draws).not.toEqual(final);
  });

  it.each<Template>(["editorial", "signal", "circuit"])("%s shows nothing at 0 ms", (template) => {
    expect(draw(template, scene(), { localMs: 0 }).visible()).toEqual([]);
  });
});

describe("images over time", () => {
  const two = scene({
    images: [
      { url: "photo.png", startMs: 0 },
      { url: "second.png", startMs: 4000 },
    ],
  });

  it.each([
    [3999, [[photo, 1]]],
    [4000, [[photo, 1], [second, 0]]],
    [4250, [[photo, 0.5], [second, 0.5]]],
    [4500, [[photo, 0], [second, 1]]],
  ] as const)("Editorial blends into the next image: %s ms", (localMs, expected) => {
    const draws = draw("editorial", two, { localMs }).draws.filter(image);
    expect(draws.map((d) => [d.image, d.alpha])).toEqual(expected);
    for (const d of draws) expect(d).toMatchObject({ x: expect.any(Number), clips: [] });
  });

  it("Editorial blend multiplies the element's opacity", () => {
    const draws = draw("editorial", two, { localMs: 4250, alpha: 0.6, animate: false }).draws.filter(image);
    expect(draws.map((d) => d.alpha)).toEqual([0.3, 0.3]);
  });

  it.each<Template>(["signal", "circuit"])("%s switches at once at the image's start", (template) => {
    const at = (localMs: number) => draw(template, two, { localMs }).draws.filter(image).map((d) => d.image);
    expect(at(3999.9)).toEqual([photo]);
    expect(at(4000)).toEqual([second]);
  });

  it("a failed first image leaves the second on screen from the start", () => {
    const s = scene({ images: [{ url: "missing.png", startMs: 0 }, { url: "second.png", startMs: 3000 }] });
    expect(draw("signal", s, { localMs: 0, animate: false }).draws.filter(image).map((d) => d.image)).toEqual([second]);
  });
});

describe("no-image states", () => {
  const bare = scene({ images: [{ url: "missing.png", startMs: 0 }] });

  it("Editorial writes \u201cNo image\u201d in the image area", () => {
    const draws = draw("editorial", bare, { localMs: 600 }).draws;
    expect(draws.filter(image)).toEqual([]);
    expect(draws[2]).toMatchObject({ op: "fillText", text: "No image", x: 76, y: 635, fill: "#6b665f", font: sans(400, 28), alpha: 0.5 });
  });

  it("Signal shows a dark green panel with a lime frame", () => {
    const draws = draw("signal", bare, { animate: false }).draws;
    expect(draws.slice(2, 4)).toMatchObject([
      { op: "fillRect", x: 0, y: 92, w: 720, h: 650, fill: "#132e16" },
      { op: "strokeRect", x: 40, y: 132, w: 640, h: 570, stroke: "#98e448", lineWidth: 3 },
    ]);
  });

  it("Circuit fills its panel navy and keeps frame and accents", () => {
    const draws = nonGrid(draw("circuit", bare, { animate: false }).draws);
    expect(draws.slice(3, 7)).toMatchObject([
      { op: "fillRect", x: 40, y: 146, w: 640, h: 550, fill: "#0b2138" },
      { op: "strokeRect", x: 40, y: 146, w: 640, h: 550 },
      { op: "fillRect", x: 40, y: 146, w: 92, h: 8 },
      { op: "fillRect", x: 588, y: 688, w: 92, h: 8 },
    ]);
  });
});

describe("text blocks", () => {
  // 62px sans is 31 px a character in the test context: 20 characters to a 640 px line.
  const long = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll";

  it.each<[Template, string]>([
    ["editorial", serif(600, 56)],
    ["signal", sans(700, 62)],
    ["circuit", sans(700, 62)],
  ])("%s keeps the first two headline lines, no ellipsis", (template, headlineFont) => {
    const lines = draw(template, scene({ headline: long }), { animate: false }).draws.filter((d) => d.font === headlineFont);
    expect(lines).toHaveLength(2);
    expect(lines[0].text!.startsWith("aaaa")).toBe(true);
    expect(lines.some((d) => d.text!.includes("\u2026"))).toBe(false);
    expect(lines[1].y - lines[0].y).toBe(template === "editorial" ? 66 : 70);
  });

  it("a seven-line Circuit body scrolls by 2 line heights, inside its fixed clip", () => {
    // 28px sans: 14 px a character, 9 words of "word" to a 640 px line.
    const body = Array(63).fill("word").join(" ");
    const at = (localMs: number) => draw("circuit", scene({ body }), { localMs }).draws.filter((d) => d.fill === "#9cc4e8");
    expect(at(1500).map((d) => d.y)).toEqual([0, 1, 2, 3, 4, 5, 6].map((n) => 980 + 39 * n));
    const end = at(7400);
    expect(end.map((d) => d.y)).toEqual([0, 1, 2, 3, 4, 5, 6].map((n) => 980 + 39 * n - 78));
    for (const d of end) expect(d.clips).toEqual(["rect 40,952 640 203"]);
  });

  it("the Editorial body slides inside a clip that stays put", () => {
    const d = draw("editorial", scene(), { localMs: 925 }).draws.find(bodyText)!;
    expect(d.y).toBe(995);
    expect(d.clips).toEqual(["rect 48,958 624 218"]);
  });
});

describe("progress bar", () => {
  it.each<Template>(["signal", "circuit"])("%s: the third of four scenes plus a closing card fills 3/5", (template) => {
    const draws = draw(template, scene(), { animate: false, index: 2, count: 5 }).draws;
    const [track, fillBar] = draws.slice(-2);
    expect(track.w).toBe(640);
    expect(fillBar.w).toBe(384);
  });
});
