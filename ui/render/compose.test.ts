import { describe, expect, it } from "vitest";
import { composeFrame } from "./compose";
import { fakeImage, recordingContext } from "./testing/recording-context";
import type { ImageTable, PlanScene } from "./types";

const first = fakeImage(10, 10, "first");
const later = fakeImage(10, 10, "later");
const table: ImageTable = new Map([
  ["first.png", first],
  ["later.png", later],
]);

function scene(template: string, extra: Partial<PlanScene> = {}): PlanScene {
  return { order: 0, template, startMs: 0, durationMs: 6000, headline: `${template} headline`, body: "Body", images: [], ...extra };
}

function frame(scenes: PlanScene[], index: number, localMs: number) {
  const ctx = recordingContext();
  composeFrame(ctx, scenes, index, localMs, table, "Title");
  expect(ctx.saves).toBe(ctx.restores);
  return ctx;
}

describe("composeFrame", () => {
  it.each([
    ["editorial", "#f4efe5"],
    ["signal", "#071605"],
    ["circuit", "#06111f"],
    ["something-else", "#f4efe5"],
  ])("paints the %s background over the whole canvas first", (template, colour) => {
    const ctx = frame([scene(template)], 0, 0);
    expect(ctx.draws[0]).toMatchObject({ op: "fillRect", x: 0, y: 0, w: 720, h: 1280, fill: colour, alpha: 1 });
  });

  it("an unknown template draws as Editorial", () => {
    const ctx = frame([scene("something-else", { headline: "Head" })], 0, 5000);
    expect(ctx.draws.find((d) => d.text === "Head")).toMatchObject({ x: 48, y: 150 });
  });

  it("the first scene at 0 ms shows only the background", () => {
    for (const template of ["editorial", "signal", "circuit"]) {
      expect(frame([scene(template)], 0, 0).visible()).toHaveLength(1);
    }
  });

  describe("cross-fade from the previous scene", () => {
    const scenes = [
      scene("editorial", { images: [{ url: "first.png", startMs: 0 }, { url: "later.png", startMs: 4000 }] }),
      scene("signal", { startMs: 6000 }),
    ];
    const outgoing = (ctx: ReturnType<typeof frame>) => ctx.draws.find((d) => d.text === "editorial headline");
    const incoming = (ctx: ReturnType<typeof frame>) => ctx.draws.find((d) => d.text === "Title" && d.fill === "#071605");

    it("at 0 ms: the previous scene in its final state at full opacity, nothing of the new one", () => {
      const ctx = frame(scenes, 1, 0);
      expect(ctx.draws[0].fill).toBe("#071605");
      expect(outgoing(ctx)).toMatchObject({ alpha: 1, x: 48, y: 150 });
      // Final state means its own durationMs: the later image has fully taken over.
      expect(ctx.draws.filter((d) => d.op === "drawImage").map((d) => [d.image, d.alpha])).toEqual([
        [first, 0],
        [later, 1],
      ]);
      expect(incoming(ctx)!.alpha).toBe(0);
    });

    it("at 250 ms: both at half", () => {
      const ctx = frame(scenes, 1, 250);
      expect(outgoing(ctx)!.alpha).toBe(0.5);
      // the header band's ramp (0, 250) is complete; the cross-fade halves it
      expect(incoming(ctx)!.alpha).toBe(0.5);
    });

    it("from 500 ms on the previous scene is gone", () => {
      for (const localMs of [500, 2000]) {
        const ctx = frame(scenes, 1, localMs);
        expect(outgoing(ctx)).toBeUndefined();
        expect(incoming(ctx)!.alpha).toBe(1);
      }
    });

    it("the previous scene drifts back along its slide as it fades", () => {
      const signalFirst = [scene("signal"), scene("editorial", { startMs: 6000 })];
      const ctx = frame(signalFirst, 1, 250);
      expect(ctx.draws.find((d) => d.text === "signal headline")).toMatchObject({ alpha: 0.5, x: 40 + 9 });
    });
  });

  it("passes the scene's place and the plan's size on to the progress bar", () => {
    const scenes = [0, 1, 2, 3].map((i) => scene("signal", { order: i, startMs: i * 6000 }));
    scenes.push(scene("signal", { order: 4, kind: "outro", startMs: 24000 }));
    const bars = frame(scenes, 2, 3000).draws.filter((d) => d.fill === "#98e448" && d.h === 8);
    expect(bars.map((d) => d.w)).toEqual([384]);
  });

  it("hands a closing card to the card drawer whatever its template", () => {
    const ctx = frame([scene("circuit", { kind: "outro", text: "" })], 0, 5000);
    expect(ctx.draws[1]).toMatchObject({ op: "fillRect", x: 0, y: 0, w: 720, h: 1280, fill: "#06111f" });
    expect(ctx.draws.find((d) => d.text === "SYSTEM / LIVE")).toBeUndefined();
  });
});
