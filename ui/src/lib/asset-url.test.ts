import { describe, expect, test, vi } from "vitest";

vi.mock("../shell", () => ({
  convertFileSrc: (path: string) => "asset://localhost/" + encodeURIComponent(path),
}));

const { toAssetUrl } = await import("./asset-url");
const asset = (path: string) => "asset://localhost/" + encodeURIComponent(path);

describe("toAssetUrl", () => {
  test.each([
    ["https://images.example.org/a.jpg", "https://images.example.org/a.jpg"],
    ["http://localhost:8080/a.png", "http://localhost:8080/a.png"],
    ["blob:http://localhost/3f2a", "blob:http://localhost/3f2a"],
    ["asset://localhost/%2Ftmp%2Fa.png", "asset://localhost/%2Ftmp%2Fa.png"],
    ["/tmp/storyreel/s1/upload-17.png", asset("/tmp/storyreel/s1/upload-17.png")],
    ["C:\\Users\\ana\\AppData\\Local\\Temp\\storyreel\\s1\\a.jpg", asset("C:\\Users\\ana\\AppData\\Local\\Temp\\storyreel\\s1\\a.jpg")],
    ["file:///tmp/storyreel/s1/my%20photo.jpg", asset("/tmp/storyreel/s1/my photo.jpg")],
    ["file:///C:/Users/ana/Temp/storyreel/s1/n%C3%A4rr.wav", asset("C:/Users/ana/Temp/storyreel/s1/närr.wav")],
    ["file:///tmp/storyreel/s1/100%.png", asset("/tmp/storyreel/s1/100%.png")],
  ])("%s -> %s", (url, expected) => {
    expect(toAssetUrl(url)).toBe(expected);
  });
});
