import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Preview, Scene } from "../lib/records";
import { makeRenderCall } from "../render-client";

// The host, as the page sees it through the shell module.
const host = vi.hoisted(() => ({
  invoke: vi.fn(),
  openDialog: vi.fn(),
  saveDialog: vi.fn(),
  writeFile: vi.fn(),
}));
vi.mock("../shell", () => ({
  invoke: host.invoke,
  openDialog: host.openDialog,
  saveDialog: host.saveDialog,
  writeFile: host.writeFile,
  convertFileSrc: (path: string) => "asset://localhost/" + encodeURIComponent(path),
}));

const { App } = await import("./App");

const scene = (n: number, extra: Partial<Scene> = {}): Scene => ({
  id: `s${n}`,
  headline: `Headline ${n}`,
  text: `Narration ${n}`,
  images: [],
  imageStatus: "found",
  sourceRefs: [n],
  ...extra,
});

function preview(scenes: Scene[], extra: Partial<Preview> = {}): Preview {
  return { sessionId: "sess-1", topic: "Tides", status: "ok", scenes, sources: { list: ["a"] }, ...extra };
}

const renderVideo = vi.fn(async (_plan: unknown, onProgress: (f: number) => void) => {
  onProgress(0.5);
  onProgress(1);
  return new Blob(["mp4"], { type: "video/mp4" });
});

let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  answers = {
    create_preview: () => preview([scene(1), scene(2)]),
    create_render_plan: () => ({ durationMs: 1000, format: { fps: 30, width: 720, height: 1280 }, scenes: [] }),
    cleanup_session: () => null,
  };
  host.invoke.mockImplementation(async (name: string, args: Record<string, unknown>) => answers[name](args));
  URL.createObjectURL = vi.fn(() => "blob:video-1");
  URL.revokeObjectURL = vi.fn();
  window.scrollTo = vi.fn();
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

async function openEditor(first: Preview) {
  answers.create_preview = () => first;
  const user = userEvent.setup();
  render(<App renderCall={makeRenderCall(async () => renderVideo)} />);
  await user.type(screen.getByLabelText("Title"), "My title");
  await user.type(screen.getByLabelText("Prompt"), "A prompt");
  await user.click(screen.getByRole("button", { name: "Create content" }));
  await screen.findByRole("button", { name: "Render video" });
  return user;
}

const sceneGroup = (n: number) => screen.getByRole("group", { name: `Scene ${n}` });
const dividers = () => screen.getAllByRole("button", { name: /^Add scene (at the beginning|after scene \d+)$/ });

describe("scene editor", () => {
  test("adding stops at 12 scenes and comes back after a deletion", async () => {
    const user = await openEditor(preview(Array.from({ length: 11 }, (_, i) => scene(i + 1))));
    expect(dividers().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    await user.click(screen.getByRole("button", { name: "Add scene after scene 11" }));
    expect(screen.getAllByRole("group", { name: /^Scene \d+$/ })).toHaveLength(12);
    expect(dividers().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await user.click(screen.getByRole("button", { name: "Delete scene 3" }));
    expect(dividers().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });

  test("a scene added after scene 1 becomes scene 2 and takes the focus on the next frame", async () => {
    const user = await openEditor(preview([scene(1), scene(2)]));
    await user.click(screen.getByRole("button", { name: "Add scene after scene 1" }));
    const headline = within(sceneGroup(2)).getByLabelText("Headline");
    expect(headline.id).toMatch(/^headline-scene-/);
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    expect(document.activeElement).toBe(headline);
    expect(within(sceneGroup(3)).getByLabelText("Headline")).toHaveProperty("value", "Headline 2");
    expect(within(sceneGroup(2)).getByText("0/2 images")).toBeTruthy();
  });

  test("the last scene cannot be deleted", async () => {
    const user = await openEditor(preview([scene(1), scene(2)]));
    await user.click(screen.getByRole("button", { name: "Delete scene 1" }));
    expect(screen.getByRole("button", { name: "Delete scene 1" })).toHaveProperty("disabled", true);
    expect(within(sceneGroup(1)).getByLabelText("Headline")).toHaveProperty("value", "Headline 2");
  });

  test("an upload joins the scene as it is when the upload returns, keeping two images", async () => {
    const user = await openEditor(preview([scene(1, { images: [{ assetId: "a", url: "/tmp/a.jpg" }] })]));
    let pick!: (path: string) => void;
    host.openDialog.mockReturnValue(new Promise((r) => (pick = r)));
    answers.upload_scene_image = () => ({ assetId: "17", query: "Uploaded by user", sourceUrl: "", url: "/tmp/u.png" });
    await user.click(within(sceneGroup(1)).getByRole("button", { name: "Upload image" }));
    await user.type(within(sceneGroup(1)).getByLabelText("Headline"), " edited");
    await act(async () => pick("/home/ana/u.png"));
    expect(await within(sceneGroup(1)).findByText("2/2 images")).toBeTruthy();
    expect(within(sceneGroup(1)).getByLabelText("Headline")).toHaveProperty("value", "Headline 1 edited");
    expect(host.invoke).toHaveBeenCalledWith("upload_scene_image", { path: "/home/ana/u.png", sessionId: "sess-1" });
    expect(within(sceneGroup(1)).getByRole("button", { name: "Upload image" })).toHaveProperty("disabled", true);
    await user.click(within(sceneGroup(1)).getByRole("button", { name: "Delete image 1" }));
    expect(within(sceneGroup(1)).getByRole("button", { name: "Upload image" })).toHaveProperty("disabled", false);
    expect(within(sceneGroup(1)).getByRole("img", { name: "Image 1 for scene 1" }).getAttribute("src")).toBe(
      "asset://localhost/" + encodeURIComponent("/tmp/u.png"),
    );
  });

  test("only needs_revision shows the evidence warning", async () => {
    await openEditor(preview([scene(1)], { status: "draft" }));
    expect(screen.queryByText("Not enough evidence")).toBeNull();
    cleanup();
    await openEditor(preview([scene(1)], { status: "needs_revision" }));
    expect(screen.getByText("Not enough evidence")).toBeTruthy();
  });

  test("a blank headline stops the render with its text and calls nothing", async () => {
    const user = await openEditor(preview([scene(1), scene(2)]));
    await user.clear(within(sceneGroup(2)).getByLabelText("Headline"));
    await user.type(within(sceneGroup(2)).getByLabelText("Headline"), "   ");
    await user.click(screen.getByRole("button", { name: "Render video" }));
    expect(screen.getByRole("alert").textContent).toBe("Every scene needs a headline and narration before rendering.");
    expect(host.invoke).not.toHaveBeenCalledWith("create_render_plan", expect.anything());
  });

  test("the render sends whole scenes, sources, template and end card, then shows the result", async () => {
    const user = await openEditor(
      preview([scene(1, { sidecarNote: { keep: [1, 2] }, images: [{ assetId: "a", url: "/x.jpg", width: 640 }] })]),
    );
    await user.type(screen.getByLabelText("Follow-up message"), "Follow us");
    await user.click(screen.getByRole("button", { name: "Render video" }));
    await screen.findByRole("heading", { name: "Tides" });
    expect(host.invoke).toHaveBeenCalledWith("create_render_plan", {
      outro: { image: null, text: "Follow us" },
      scenes: [scene(1, { sidecarNote: { keep: [1, 2] }, images: [{ assetId: "a", url: "/x.jpg", width: 640 }] })],
      sessionId: "sess-1",
      sources: { list: ["a"] },
      template: "editorial",
    });
    expect(renderVideo).toHaveBeenCalledWith(expect.objectContaining({ durationMs: 1000 }), expect.any(Function), "My title");
    expect(screen.getByText("Scenes").nextSibling?.textContent).toBe("2");
    expect(screen.getByText("Template").nextSibling?.textContent).toBe("Editorial");
  });
});

describe("going back", () => {
  test("a failed cleanup still resets everything and releases the video", async () => {
    const user = await openEditor(preview([scene(1)]));
    await user.click(screen.getByRole("button", { name: "Render video" }));
    await user.click(await screen.findByRole("button", { name: "Edit video" }));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:video-1");
    answers.cleanup_session = () => {
      throw "Invalid session ID";
    };
    await user.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByRole("button", { name: "Create content" });
    expect(host.invoke).toHaveBeenCalledWith("cleanup_session", { sessionId: "sess-1" });
    expect(screen.getByLabelText("Title")).toHaveProperty("value", "");
    expect(screen.getByRole("button", { name: "Editorial" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("an end card upload that finishes after Back does not reach the new create screen", async () => {
    const user = await openEditor(preview([scene(1)]));
    let copied!: (image: unknown) => void;
    host.openDialog.mockResolvedValue("/home/ana/logo.png");
    answers.upload_scene_image = () => new Promise((r) => (copied = r));
    await user.click(within(screen.getByRole("group", { name: "End card" })).getByRole("button", { name: "Upload image" }));
    await user.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByRole("button", { name: "Create content" });
    await act(async () => copied({ assetId: "9", query: "Uploaded by user", sourceUrl: "", url: "/tmp/logo.png" }));
    answers.create_preview = () => preview([scene(1)]);
    await user.type(screen.getByLabelText("Title"), "Again");
    await user.type(screen.getByLabelText("Prompt"), "Again");
    await user.click(screen.getByRole("button", { name: "Create content" }));
    await screen.findByRole("button", { name: "Render video" });
    expect(screen.getByText("No image yet")).toBeTruthy();
  });
});

describe("find new images", () => {
  test.each([
    [{ images: [{ assetId: "f", url: "/tmp/f.jpg" }], other: 1 }, "1/2 images", null],
    ["Error: Sidecar request timed out", "2/2 images", "Sidecar request timed out"],
    [{ note: "no list" }, "2/2 images", "Couldn’t find images. Please try again."],
  ])("answer %j leaves %s and error %j", async (answer, badge, error) => {
    const images = [
      { assetId: "a", url: "/tmp/a.jpg" },
      { assetId: "b", url: "/tmp/b.jpg", query: "Uploaded by user" },
    ];
    const user = await openEditor(preview([scene(1, { images })]));
    answers.search_scene_images = () => {
      if (typeof answer === "string") throw answer;
      return answer;
    };
    await user.click(screen.getByRole("button", { name: "Find new images" }));
    await screen.findByRole("button", { name: "Render video" });
    expect(within(sceneGroup(1)).getByText(badge)).toBeTruthy();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(error);
    expect(host.invoke).toHaveBeenCalledWith("search_scene_images", { scene: scene(1, { images }), sessionId: "sess-1" });
  });
});
