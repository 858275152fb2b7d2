import { describe, expect, test } from "vitest";
import type { Scene, SceneImage } from "../lib/records";
import {
  deleteScene,
  hasBlankScene,
  insertScene,
  newScene,
  replaceScene,
  withFoundImages,
  withoutImage,
  withUploadedImage,
} from "./scenes";

const img = (assetId: string): SceneImage => ({ assetId, url: `/tmp/storyreel/s/${assetId}.jpg` });
const scene = (id: string, extra: Partial<Scene> = {}): Scene => ({ id, headline: id, text: "t", images: [], ...extra });
const ids = (list: Scene[]) => list.map((s) => s.id);

describe("newScene", () => {
  test("is exactly the added-scene record with a fresh UUID id", () => {
    const s = newScene();
    expect(s.id).toMatch(/^scene-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(s).toEqual({ headline: "", id: s.id, images: [], imageStatus: "needs_image", sourceRefs: [], text: "" });
    expect(newScene().id).not.toBe(s.id);
  });
});

describe("insertScene", () => {
  const list = [scene("a"), scene("b"), scene("c")];
  test.each([
    [0, ["n", "a", "b", "c"]],
    [1, ["a", "n", "b", "c"]],
    [3, ["a", "b", "c", "n"]],
  ])("at %i", (position, expected) => {
    expect(ids(insertScene(list, position, scene("n")))).toEqual(expected);
    expect(ids(list)).toEqual(["a", "b", "c"]);
  });
});

describe("deleteScene", () => {
  test("removes by id down to one scene and never below", () => {
    let list = [scene("a"), scene("b")];
    list = deleteScene(list, "a");
    expect(ids(list)).toEqual(["b"]);
    expect(ids(deleteScene(list, "b"))).toEqual(["b"]);
  });
});

describe("scene edits keep what they do not touch", () => {
  const sidecarScene = scene("s1", {
    images: [img("x"), img("y")],
    imageStatus: "found",
    sourceRefs: [2],
    sidecarNote: { kept: true },
  });

  test("replaceScene swaps the scene with the same id only", () => {
    const changed = { ...sidecarScene, headline: "new" };
    const list = replaceScene([scene("a"), sidecarScene], changed);
    expect(list[1]).toBe(changed);
    expect(list[0].headline).toBe("a");
  });

  test("an upload appends and keeps the first two", () => {
    expect(withUploadedImage(scene("a", { images: [img("x")] }), img("u")).images.map((i) => i.assetId)).toEqual(["x", "u"]);
    const full = withUploadedImage(sidecarScene, img("u"));
    expect(full.images.map((i) => i.assetId)).toEqual(["x", "y"]);
    expect(full.sidecarNote).toEqual({ kept: true });
  });

  test("a search replaces every image, uploaded ones too, and leaves imageStatus alone", () => {
    const added = withUploadedImage(newScene("scene-1"), { ...img("u"), query: "Uploaded by user" });
    const found = withFoundImages(added, [img("f1"), img("f2")]);
    expect(found.images.map((i) => i.assetId)).toEqual(["f1", "f2"]);
    expect(found.imageStatus).toBe("needs_image");
  });

  test("deleting an image removes every image with its assetId", () => {
    const twins = scene("a", { images: [img("x"), img("x")] });
    expect(withoutImage(twins, "x").images).toEqual([]);
    expect(withoutImage(sidecarScene, "y").images.map((i) => i.assetId)).toEqual(["x"]);
    expect(withoutImage(sidecarScene, "y").sidecarNote).toEqual({ kept: true });
  });
});

describe("hasBlankScene", () => {
  test.each([
    [[scene("a")], false],
    [[scene("a"), scene("b", { headline: "   " })], true],
    [[scene("a", { text: "\n\t" })], true],
    [[scene("a", { headline: "" })], true],
  ])("%#", (list, blank) => {
    expect(hasBlankScene(list)).toBe(blank);
  });
});
