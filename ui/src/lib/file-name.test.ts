import { describe, expect, test } from "vitest";
import { defaultVideoFileName } from "./file-name";

describe("defaultVideoFileName", () => {
  const hundred = "a".repeat(79) + " " + "b".repeat(20);
  test.each([
    ["Solar storms", "Solar storms.mp4"],
    ["Housing prices 2020–2024: what changed?", "Housing prices 2020–2024 what changed.mp4"],
    ['a<b>c:d"e/f\\g|h?i*j', "a b c d e f g h i j.mp4"],
    ["  tabs\tand\n\nnew lines  ", "tabs and new lines.mp4"],
    ["Where next...", "Where next.mp4"],
    ["Ends with dots and spaces . . .", "Ends with dots and spaces.mp4"],
    ["x".repeat(100), "x".repeat(80) + ".mp4"],
    [hundred, "a".repeat(79) + " .mp4"],
    ["c".repeat(79) + ".tail", "c".repeat(79) + "..mp4"],
    ["🌍".repeat(81), "🌍".repeat(80) + ".mp4"],
    ["<>:?*", "storyreel.mp4"],
    ["   ", "storyreel.mp4"],
    ["...", "storyreel.mp4"],
    ["", "storyreel.mp4"],
  ])("%j -> %j", (topic, name) => {
    expect(defaultVideoFileName(topic)).toBe(name);
  });
});
