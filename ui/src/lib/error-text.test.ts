import { describe, expect, test } from "vitest";
import { errorText, failureMessage } from "./error-text";

const FALLBACK = "Couldn’t create the content. Please try again.";

describe("errorText", () => {
  test.each([
    ["Error: Sidecar request timed out", "Sidecar request timed out"],
    ["error:    Invalid session ID  ", "Invalid session ID"],
    ["ERROR:Prompt must contain 1 to 32000 bytes", "Prompt must contain 1 to 32000 bytes"],
    [new Error("Couldn’t load audio for scene 3."), "Couldn’t load audio for scene 3."],
    [new Error("Error: nested"), "nested"],
    ["  Command exited with code Some(1)\n", "Command exited with code Some(1)"],
    ["The sidecar said: Error: keep this", "The sidecar said: Error: keep this"],
    [404, "404"],
  ])("%j shows %j", (failure, shown) => {
    expect(errorText(failure, FALLBACK)).toBe(shown);
  });

  test.each([
    ["", "empty text"],
    ["Error:", "only the prefix"],
    ["Error:   ", "prefix and spaces"],
    ["   ", "only spaces"],
    [{ code: 7 }, "a plain object"],
    [new Error(""), "an error without a message"],
    [undefined, "no value at all"],
    [null, "null"],
    ["Render failed: NO OUTPUT GENERATED", "no output generated in capitals"],
    ["sidecar: no output generated (exit 1)", "no output generated in small letters"],
  ] as Array<[unknown, string]>)("falls back for %j (%s)", (failure) => {
    expect(errorText(failure, FALLBACK)).toBe(FALLBACK);
  });
});

describe("failureMessage", () => {
  test.each([
    ["Please choose a JPG, PNG, WebP, or GIF image", "Please choose a JPG, PNG, WebP, or GIF image"],
    ["Error: kept as it came", "Error: kept as it came"],
    [new Error("Selected image does not exist"), "Selected image does not exist"],
    [undefined, ""],
  ])("%j is shown as %j", (failure, shown) => {
    expect(failureMessage(failure)).toBe(shown);
  });
});
