import { describe, expect, it } from "vitest";
import { composeFrame } from "./compose";
import { SANS_STACK, SERIF_STACK } from "./layout";
import { drawOutroCard } from "./outro";
import { fakeImage, recordingContext } from "./testing/recording-context";
import type { ImageTable, PlanScene } from "./types";

const logo = fakeImage(200, 100, "logo");
const table: ImageTable = new Map([["logo.png", logo]]);

function card(template: string, extra: Partial<PlanScene> = {}): PlanScene {
  return { order: 3, kind: "outro", template, startMs: 0, durationMs: 3000, text: "Follow us", images: [{ url: "logo.png" }], ...extra };
}

function draw(scene: PlanScene, opts: { localMs?: number; animate?: boolean; title?: string } = {}) {
  const ctx = recordingContext();
  drawOutroCard(ctx, scene, opts.localMs ?? 5000, table, 1, opts.animate ?? true, opts.title ?? "The Daily Brief");
  expect(ctx.saves).toBe(ctx.restores);
  return ctx;
}

const messages = (ctx: ReturnType<typeof draw>) => ctx.draws.filter((d) => d.op === "fillText" && d.y >= 450);

describe("drawOutroCard", () => {
  it.each([
    ["signal", "#071605", "#98e448", 150, 12, "#f4fbff", `700 58px ${SANS_STACK}`, 68, true, 10],
    ["circuit", "#06111f", "#39d9ff", 72, 6, "#f4fbff", `700 58px ${SANS_STACK}`, 68, true, 10],
    ["editorial", "#f4efe5", "#b3261e", 72, 6, "#191919", `600 62px ${SERIF_STACK}`, 72, false, 4],
    ["anything", "#f4efe5", "#b3261e", 72, 6, "#191919", `600 62px ${SERIF_STACK}`, 72, false, 4],
  ])("%s look", (template, background, accent, barW, barH, ink, messageFont, lineHeight, round, bottomH) => {
    const ctx = draw(card(template, { text: "Follow us for more stories like this one every week" }));
    const [bg, topBar, titleLine, picture, ...rest] = ctx.draws;
    expect(bg).toMatchObject({ op: "fillRect", x: 0, y: 0, w: 720, h: 1280, fill: background, alpha: 1 });
    expect(topBar).toMatchObject({ op: "fillRect", x: 48, y: 54, w: barW, h: barH, fill: accent });
    expect(titleLine).toMatchObject({ text: "The Daily Brief", x: 48, y: 104, fill: ink, font: `700 22px ${SANS_STACK}` });
    // Cover fitting of a 2:1 logo into the 300 square, clipped to a circle in the dark looks.
    expect(picture).toMatchObject({ op: "drawImage", image: logo, x: 210 - 150, y: 250, w: 600, h: 300 });
    const circle = "arc 360,400 150 0 6.283185";
    expect(picture.clips).toEqual(round ? [circle, "rect 210,250 300 300"] : ["rect 210,250 300 300"]);
    const lines = rest.filter((d) => d.op === "fillText");
    expect(lines.length).toBeGreaterThan(1);
    lines.forEach((d, n) => expect(d).toMatchObject({ x: 360, y: 690 + n * lineHeight, align: "center", fill: ink, font: messageFont }));
    expect(rest.at(-1)).toMatchObject({ op: "fillRect", x: 48, y: 1280 - 68, w: 624, h: bottomH, fill: accent });
  });

  it.each([
    ["message and image", card("signal"), { side: 300, top: 250 }, 690],
    ["image, no message", card("signal", { text: "" }), { side: 430, top: 330 }, null],
    ["image, absent message", card("signal", { text: undefined }), { side: 430, top: 330 }, null],
    ["message, no image", card("signal", { images: [] }), null, 450],
    ["message, image failed to load", card("signal", { images: [{ url: "gone.png" }] }), null, 450],
    ["a message of spaces counts, but shows nothing", card("signal", { text: "   " }), { side: 300, top: 250 }, null],
  ] as const)("%s", (_name, scene, picture, baseline) => {
    const ctx = draw(scene);
    const images = ctx.draws.filter((d) => d.op === "drawImage");
    if (picture) {
      expect(images).toHaveLength(1);
      expect(images[0].clips[0]).toBe(`arc 360,${picture.top + picture.side / 2} ${picture.side / 2} 0 6.283185`);
      expect(images[0].clips[1]).toBe(`rect ${(720 - picture.side) / 2},${picture.top} ${picture.side} ${picture.side}`);
    } else expect(images).toEqual([]);
    const text = messages(ctx);
    if (baseline === null) expect(text).toEqual([]);
    else expect(text[0].y).toBe(baseline);
  });

  it("draws only the first five message lines", () => {
    // 58px: 29 px a character; 608 px takes four words of four letters a line, so 24 words make six lines.
    const text = Array(24).fill("word").join(" ");
    expect(messages(draw(card("signal", { text }))).length).toBe(5);
  });

  it("an empty title reads STORYREEL", () => {
    expect(draw(card("editorial"), { title: "  " }).draws[2].text).toBe("STORYREEL");
  });

  it("message ramp (350, 550) with its 18 px slide down", () => {
    expect(messages(draw(card("editorial"), { localMs: 350 }))[0].alpha).toBe(0);
    expect(messages(draw(card("editorial"), { localMs: 625 }))[0]).toMatchObject({ alpha: 0.5, y: 690 + 9 });
  });

  it("the first frame of a card shows only its background, the outgoing scene hidden", () => {
    const previous: PlanScene = { order: 0, template: "signal", startMs: 0, durationMs: 4000, headline: "Before", body: "Text", images: [] };
    const ctx = recordingContext();
    composeFrame(ctx, [previous, { ...card("signal"), startMs: 4000 }], 1, 0, table, "Title");
    const cardBackground = ctx.draws.findIndex((d) => d.op === "fillRect" && d.w === 720 && d.h === 1280 && d !== ctx.draws[0]);
    expect(ctx.draws.slice(cardBackground + 1).filter((d) => d.alpha > 0)).toEqual([]);
    expect(ctx.draws[cardBackground]).toMatchObject({ fill: "#071605", alpha: 1 });
  });
});
