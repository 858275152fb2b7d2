import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/shell", () => ({ convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}` }));

const { loadImage, toAssetUrl } = await import("./assets");
const asset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

describe("toAssetUrl", () => {
  it.each([
    ["https stays", "https://example.org/a.png", "https://example.org/a.png"],
    ["http stays", "http://localhost:1420/a.png", "http://localhost:1420/a.png"],
    ["blob stays", "blob:storyreel://localhost/1234", "blob:storyreel://localhost/1234"],
    ["asset stays", "asset://localhost/%2Ftmp%2Fa.png", "asset://localhost/%2Ftmp%2Fa.png"],
    ["a local path", "/tmp/storyreel/s-1/image 1.png", asset("/tmp/storyreel/s-1/image 1.png")],
    ["a Windows path", "C:\\Temp\\storyreel\\s-1\\a.png", asset("C:\\Temp\\storyreel\\s-1\\a.png")],
    ["a file URL, percent-decoded", "file:///tmp/storyreel/s-1/a%20b.png", asset("/tmp/storyreel/s-1/a b.png")],
    ["a file URL with a drive letter loses its leading slash", "file:///C:/Users/Me/a%20b.png", asset("C:/Users/Me/a b.png")],
  ])("%s", (_name, input, expected) => expect(toAssetUrl(input)).toBe(expected));
});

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
