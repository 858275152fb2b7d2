import { describe, expect, test } from "vitest";
import type { Preview } from "../lib/records";
import { screenFor } from "./state";

const content: Preview = { sessionId: "s", topic: "t", scenes: [], sources: null };

describe("screenFor", () => {
  test.each([
    [null, null, "create"],
    [null, "blob:video", "create"],
    [content, null, "editor"],
    [content, "blob:video", "result"],
  ] as const)("content %o, videoUrl %o -> %s", (c, videoUrl, screen) => {
    expect(screenFor({ content: c, videoUrl })).toBe(screen);
  });
});
