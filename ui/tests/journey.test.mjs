// The page against a fake host: create -> editor -> render -> result -> save
// -> edit -> back, with the texts, busy states, live regions and focus moves a
// user meets on the way.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { buildTestPage, eventually, launch, screenshotPath, serve } from "./harness.mjs";

let server;
let browser;

before(async () => {
  await buildTestPage();
  server = await serve();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const SIZES = [
  { name: "1180x820", width: 1180, height: 820 },
  { name: "960x700", width: 960, height: 700 },
];

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1180, height: 820 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(server.url);
  await page.getByRole("button", { name: "Create content" }).waitFor();
  return { page, errors };
}

/** Screenshots at both window sizes, ending at the first. */
async function shoot(page, name, { fullPage = false } = {}) {
  for (const size of [...SIZES].reverse()) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: screenshotPath(`${name}-${size.name}`), fullPage });
  }
}

const fake = (page, fn, ...args) => page.evaluate(([fn, args]) => window.__fake[fn](...args), [fn, args]);
const calls = (page, name) => page.evaluate((name) => window.__fake.callsOf(name), name);
const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const liveText = (page, selector) => page.locator(selector).innerText();

async function waitForFrames(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe("the whole page with a fake host", () => {
  test("create -> edit -> render -> result -> save -> edit -> back", async () => {
    const { page, errors } = await openPage();
    assert.equal(await page.title(), "Storyreel");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");

    // Create screen: title focused, submit off until both fields have text.
    assert.equal(await activeId(page), "title");
    const create = page.getByRole("button", { name: "Create content" });
    assert.equal(await create.isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Editorial" }).getAttribute("aria-pressed"), "true");

    const title = page.getByLabel("Title");
    const prompt = page.getByLabel("Prompt");
    await title.fill("   ");
    await prompt.fill("  \n ");
    assert.equal(await create.isDisabled(), true, "blank title and prompt keep the button off");
    await title.fill("");
    await title.pressSequentially("x".repeat(81));
    assert.equal((await title.inputValue()).length, 80, "an 81st character cannot be typed");
    await title.fill("The Daily Brief");
    const promptText = "  Explain the solar maximum of 2024 for curious teenagers.  ";
    await prompt.fill(promptText);
    assert.equal(await create.isDisabled(), false);

    await page.getByRole("button", { name: "Signal" }).click();
    assert.equal(await page.getByRole("button", { name: "Signal" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("button", { name: "Editorial" }).getAttribute("aria-pressed"), "false");

    // Preview dialog: title, focus kept inside, Escape / Close / outside click.
    const previews = page.getByRole("button", { name: "Preview" });
    await previews.nth(2).click();
    const dialog = page.getByRole("dialog", { name: "Circuit template" });
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /Deep navy, electric cyan, and data-forward motion\./);
    assert.equal(await dialog.locator("video").evaluate((v) => v.muted && v.loop && v.autoplay && v.controls), true);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close", "focus starts on Close");
    await dialog.locator("video").evaluate((v) => new Promise((r) => (v.readyState >= 2 ? r() : v.addEventListener("loadeddata", r))));
    await shoot(page, "1-create-preview-dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await previews.nth(0).click();
    const editorialDialog = page.getByRole("dialog", { name: "Editorial template" });
    await editorialDialog.waitFor();
    for (const key of ["Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      assert.equal(await editorialDialog.evaluate((d) => d.contains(document.activeElement)), true, "focus stays in the dialog");
    }
    await editorialDialog.getByRole("button", { name: "Close" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await previews.nth(1).click();
    await page.getByRole("dialog", { name: "Signal template" }).waitFor();
    // The dialog listens for outside clicks only once it has opened: wait for
    // its focus move and two frames, or a quick click lands before it listens.
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Close");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.mouse.click(20, 20);
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await page.getByRole("button", { name: "Signal" }).getAttribute("aria-pressed"), "true", "the dialog leaves the choice alone");

    // A failed create: busy while it runs, then the error rule's text.
    await fake(page, "failNext", "create_preview", "Error: Sidecar request timed out");
    await fake(page, "hold", "create_preview");
    await create.click();
    const preparing = page.getByRole("button", { name: "Preparing" });
    await preparing.waitFor();
    assert.equal(await preparing.isDisabled(), true);
    assert.equal(await title.isDisabled(), true);
    assert.equal(await prompt.isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Circuit" }).isDisabled(), true);
    assert.equal(await previews.nth(0).isDisabled(), true);
    await eventually(async () =>
      assert.match(await liveText(page, "footer [aria-live=polite]"), /Researching, writing, and selecting images…/),
    );
    await shoot(page, "1b-create-busy");
    await fake(page, "release", "create_preview");
    const alert = page.locator("footer").getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.innerText(), /Something went wrong\s+Sidecar request timed out/);
    assert.equal(await title.inputValue(), "The Daily Brief", "the form keeps its input");
    await shoot(page, "1c-create-error");

    // Enter in the title submits like the button; the prompt goes out untrimmed.
    await title.press("Enter");
    await page.getByRole("button", { name: "Render video" }).waitFor();
    const [createCall] = (await calls(page, "create_preview")).slice(-1);
    assert.deepEqual(createCall.args, { prompt: promptText });

    // Editor.
    assert.match(await page.getByRole("alert").first().innerText(), /Not enough evidence\s+Review the content before rendering the video\./);
    assert.deepEqual(await page.locator("fieldset legend").allInnerTexts(), ["Scene 1", "Scene 2", "End card"]);
    assert.equal(await page.getByText("1/2 images").count(), 1);
    assert.equal(await page.getByText("2/2 images").count(), 1);
    const scene = (n) => page.getByRole("group", { name: `Scene ${n}`, exact: true });
    assert.equal(await scene(2).getByRole("button", { name: "Upload image" }).isDisabled(), true);
    assert.equal(await scene(2).getByRole("img", { name: "Image 2 for scene 2" }).evaluate((img) => img.complete && img.naturalWidth > 0), true);

    await page.getByRole("button", { name: "Add scene after scene 1" }).click();
    await eventually(async () => assert.match(await activeId(page), /^headline-scene-[0-9a-f-]{36}$/));
    assert.equal(await scene(2).getByLabel("Headline").evaluate((el) => el === document.activeElement), true, "the new scene is number 2 and has focus");
    assert.equal(await scene(3).getByLabel("Headline").inputValue(), "Grids on alert", "later scenes are renumbered");
    await page.keyboard.type("Auroras far from the poles");
    await scene(2).getByLabel("Narration").fill("People in the south saw the northern lights.");

    // Upload: cancelled, refused, then accepted.
    await fake(page, "answerOpen", null);
    await scene(2).getByRole("button", { name: "Upload image" }).click();
    await eventually(async () => assert.equal((await calls(page, "facility/dialog/open")).length, 1));
    const [openCall] = await calls(page, "facility/dialog/open");
    assert.deepEqual(openCall.args.options, {
      directory: false,
      multiple: false,
      filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif"] }],
    });
    await waitForFrames(page);
    assert.equal(await page.locator("[role=alert]", { hasText: /./ }).count(), 1, "a cancelled dialog shows nothing new");

    await fake(page, "answerOpen", "/home/ana/Documents/notes.txt");
    await scene(2).getByRole("button", { name: "Upload image" }).click();
    const barAlert = page.locator(".fixed [aria-live=polite] [role=alert]");
    await eventually(async () => assert.equal(await barAlert.innerText(), "Please choose a JPG, PNG, WebP, or GIF image"));

    await fake(page, "answerOpen", "/home/ana/Pictures/field.jpg");
    await scene(2).getByRole("button", { name: "Upload image" }).click();
    await eventually(async () => assert.equal(await scene(2).getByText("1/2 images").count(), 1));
    assert.equal(await barAlert.count(), 1, "an upload does not clear an earlier error");

    // Deleting a scene clears the error; the numbers close up.
    await page.getByRole("button", { name: "Delete scene 2" }).click();
    assert.equal(await barAlert.count(), 0);
    assert.equal(await page.locator("fieldset legend").count(), 3);

    // Find new images: busy with its text and no percentage, then the images replaced.
    await fake(page, "hold", "search_scene_images");
    await scene(2).getByRole("button", { name: "Find new images" }).click();
    await page.getByRole("button", { name: "Rendering" }).waitFor();
    const bar = page.locator(".fixed [aria-live=polite]");
    assert.equal(await bar.innerText(), "Finding new images…");
    for (const name of ["Back", "Rendering", "Add scene at the beginning", "Add scene after scene 1", "Delete scene 1"]) {
      assert.equal(await page.getByRole("button", { name, exact: true }).isDisabled(), true, `${name} is off while busy`);
    }
    assert.equal(await scene(1).getByLabel("Headline").isDisabled(), true);
    assert.equal(await page.getByLabel("Follow-up message").isDisabled(), true);
    await fake(page, "release", "search_scene_images");
    await eventually(async () => assert.equal(await scene(2).getByText("1/2 images").count(), 1));
    const [searchCall] = await calls(page, "search_scene_images");
    assert.equal(searchCall.args.sessionId, "sess-7f3a");
    assert.equal(searchCall.args.scene.id, "s2");

    // A headline of spaces passes the form's check but stops the render.
    const headline1 = scene(1).getByLabel("Headline");
    await headline1.fill("   ");
    await page.getByRole("button", { name: "Render video" }).click();
    await eventually(async () => assert.equal(await barAlert.innerText(), "Every scene needs a headline and narration before rendering."));
    assert.equal((await calls(page, "create_render_plan")).length, 0);
    await headline1.fill("Storms that light the dunes");

    // End card.
    await page.getByLabel("Follow-up message").fill("Follow @dailybrief for more stories like this.");
    await fake(page, "answerOpen", "/home/ana/Pictures/logo.png");
    await page.getByRole("group", { name: "End card" }).getByRole("button", { name: "Upload image" }).click();
    await page.getByRole("button", { name: "Replace image" }).waitFor();
    await page.getByRole("img", { name: "End card" }).evaluate((img) => img.decode());
    await shoot(page, "2-editor", { fullPage: true });
    await page.evaluate(() => window.scrollTo(0, 0));
    await shoot(page, "2-editor-top");

    // Render: plan first (no percentage yet), then progress, then the result.
    await fake(page, "hold", "render:start");
    await fake(page, "hold", "render:half");
    await page.getByRole("button", { name: "Render video" }).click();
    await page.getByRole("button", { name: "Rendering" }).waitFor();
    await eventually(async () => assert.equal(await bar.innerText(), "Generating narration and rendering the video…"));
    assert.equal(await bar.getByRole("progressbar").getAttribute("aria-valuenow"), "0");
    const [planCall] = await calls(page, "create_render_plan");
    assert.deepEqual(Object.keys(planCall.args).sort(), ["outro", "scenes", "sessionId", "sources", "template"]);
    assert.equal(planCall.args.template, "signal");
    assert.deepEqual(planCall.args.sources, [{ title: "Space weather notes", url: "https://example.org/notes" }]);
    assert.deepEqual(planCall.args.scenes[0].sidecarNote, { confidence: 0.42, keep: ["me"] }, "unknown members go back to the sidecar");
    assert.equal(planCall.args.outro.text, "Follow @dailybrief for more stories like this.");
    assert.equal(planCall.args.outro.image.query, "Uploaded by user");
    await fake(page, "release", "render:start");
    await eventually(async () => assert.match(await bar.innerText(), /0%$/));
    await shoot(page, "2b-editor-rendering");
    const [renderCall] = await calls(page, "renderVideo");
    assert.equal(renderCall.args.title, "The Daily Brief");
    await fake(page, "release", "render:half");

    // Result screen.
    const heading = page.getByRole("heading", { level: 1 });
    await heading.waitFor();
    assert.equal(await heading.innerText(), "Solar maximum: what changed in 2024?...");
    const summary = await page.locator("dl").innerText();
    assert.match(summary, /Format\s+MP4 · 9:16/);
    assert.match(summary, /Scenes\s+3/, "two scenes plus the end card");
    assert.match(summary, /Template\s+Signal/);
    const video = page.locator("video[aria-label='Rendered video']");
    assert.match(await video.getAttribute("src"), /^blob:/);
    assert.equal(await video.evaluate((v) => v.controls && v.paused), true, "the player waits for the user");
    await video.evaluate((v) => new Promise((r) => (v.readyState >= 1 ? r() : v.addEventListener("loadedmetadata", r))));
    await video.evaluate((v) => new Promise((r) => { v.currentTime = 1.5; v.addEventListener("seeked", r, { once: true }); }));
    await page.mouse.move(1, 1);
    await page.waitForTimeout(500);
    await shoot(page, "3-result");

    // Save: dialog options, busy while writing, then the notice.
    const savedPath = "/home/ana/Videos/Solar maximum what changed in 2024.mp4";
    await fake(page, "answerSave", savedPath);
    await fake(page, "hold", "facility/file/write_file");
    await page.getByRole("button", { name: "Save video" }).click();
    await page.getByRole("button", { name: "Saving" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Saving" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Edit video" }).isDisabled(), true);
    const [saveCall] = await calls(page, "facility/dialog/save");
    assert.deepEqual(saveCall.args.options, {
      defaultPath: "Solar maximum what changed in 2024.mp4",
      title: "Save video",
      filters: [{ name: "Video MP4", extensions: ["mp4"] }],
    });
    await fake(page, "release", "facility/file/write_file");
    const saved = page.getByRole("status");
    await saved.waitFor();
    assert.deepEqual((await saved.innerText()).split(/\n+/), ["Video saved", `Video saved to: ${savedPath}`]);
    const writes = await page.evaluate(() => window.__fake.writes);
    assert.equal(writes.length, 1);
    assert.equal(writes[0].path, savedPath);
    assert.ok(writes[0].size > 1000, "all bytes of the video are written");
    assert.equal(await page.getByRole("button", { name: "Save video" }).isDisabled(), false, "saving again works at once");
    await shoot(page, "3b-result-saved");

    // A failed write with no text shows the fallback; the video stays.
    await fake(page, "answerSave", "/mnt/readonly/video.mp4");
    await fake(page, "failNext", "facility/file/write_file", "");
    await page.getByRole("button", { name: "Save video" }).click();
    const saveError = page.getByRole("alert");
    await eventually(async () =>
      assert.deepEqual((await saveError.innerText()).split(/\n+/), ["Something went wrong", "Couldn’t save the video. Please try again."]),
    );
    assert.equal(await saved.count(), 0, "the start of a save clears the old notice");

    // Edit video keeps everything and the error.
    await page.getByRole("button", { name: "Edit video" }).click();
    await page.getByRole("button", { name: "Render video" }).waitFor();
    assert.equal(await barAlert.innerText(), "Couldn’t save the video. Please try again.");
    assert.equal(await scene(2).getByLabel("Headline").inputValue(), "Grids on alert");
    assert.equal(await page.getByLabel("Follow-up message").inputValue(), "Follow @dailybrief for more stories like this.");

    // Find new images after a render: the old progress shows as 100%.
    await fake(page, "hold", "search_scene_images");
    await scene(1).getByRole("button", { name: "Find new images" }).click();
    await eventually(async () => assert.equal(await bar.innerText(), "Finding new images…\n100%"));
    await fake(page, "release", "search_scene_images");
    await page.getByRole("button", { name: "Render video" }).waitFor();

    // Back: the workspace goes, the create screen starts empty.
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "Create content" }).waitFor();
    assert.deepEqual((await calls(page, "cleanup_session")).map((c) => c.args), [{ sessionId: "sess-7f3a" }]);
    assert.equal(await page.getByLabel("Title").inputValue(), "");
    assert.equal(await page.getByLabel("Prompt").inputValue(), "");
    assert.equal(await page.getByRole("button", { name: "Editorial" }).getAttribute("aria-pressed"), "true");
    assert.equal(await activeId(page), "title");
    assert.equal(await page.locator("[role=alert]").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a failed render keeps the editor and shows the error rule's text", async () => {
    const { page, errors } = await openPage();
    await page.getByLabel("Title").fill("Brief");
    await page.getByLabel("Prompt").fill("Anything");
    await page.getByRole("button", { name: "Create content" }).click();
    await page.getByRole("button", { name: "Render video" }).waitFor();

    // An empty narration is caught by the form itself: no render starts.
    await page.getByRole("group", { name: "Scene 2" }).getByLabel("Narration").fill("");
    await page.getByRole("button", { name: "Render video" }).click();
    await waitForFrames(page);
    assert.equal(await activeId(page), "scene-s2", "the form points at the empty narration");
    assert.equal((await calls(page, "create_render_plan")).length, 0);
    await page.getByRole("group", { name: "Scene 2" }).getByLabel("Narration").fill("Back again.");

    const bar = page.locator(".fixed [aria-live=polite]");
    for (const [failure, shown] of [
      ["Error: Invalid session ID", "Invalid session ID"],
      ["sidecar said: No output generated", "Couldn’t render the video. Please try again."],
    ]) {
      await page.evaluate((f) => window.__fake.failNext("create_render_plan", f), failure);
      await page.getByRole("group", { name: "Scene 1" }).getByLabel("Headline").press("Enter");
      await eventually(async () => assert.equal(await bar.getByRole("alert").innerText(), shown));
      assert.equal(await page.getByRole("button", { name: "Render video" }).isDisabled(), false);
    }
    assert.equal(await page.getByRole("group", { name: "Scene 1" }).getByLabel("Headline").inputValue(), "Storms that light the dunes");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
