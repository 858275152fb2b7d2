import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/shell", () => ({ convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}` }));

const { loadImage } = await import("./assets");
const asset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

describe("loadImage", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("fails with the status when the fetch does not succeed", async () => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
    await expect(loadImage("/tmp/storyreel/s/a.png")).rejects.toThrow("Couldn\u2019t load the image (404).");
  });

  it("fetches through the asset protocol and decodes fully before answering", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => (fetched.push(url), new Response("png bytes")));
    const bitmap = { width: 3, height: 2 };
    const decode = vi.fn(async (_blob: Blob) => bitmap);
    vi.stubGlobal("createImageBitmap", decode);
    expect(await loadImage("/tmp/storyreel/s/a.png")).toBe(bitmap);
    expect(fetched).toEqual([asset("/tmp/storyreel/s/a.png")]);
    expect(await decode.mock.calls[0][0].text()).toBe("png bytes");
  });
});
