// Whole-app journeys: the real host in the real web view, the real sidecar
// offline, the real renderer and encoder, the asset protocol and the file
// facility, driven through WebKitWebDriver like a person would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  PROMPT_150_WORDS,
  appWithFakeSidecar,
  buttonIn,
  existsSync,
  ffprobe,
  groupText,
  makePng,
  setValue,
  shot,
  startApp,
  workspaceRoot,
} from "./lib/journey.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function createContent(app, { template = "Signal", title = "Reef Watch", prompt = PROMPT_150_WORDS } = {}) {
  await app.click(await app.button(template));
  await app.type(await app.find("#title"), title);
  await setValue(app, "#prompt", prompt);
  await app.click(await app.button("Create content"));
}

test("happy path: prompt to a saved MP4, edit and back", { timeout: 600000 }, async () => {
  const app = await startApp();
  const fixtures = mkdtempSync(join(tmpdir(), "storyreel-e2e-fixtures-"));
  const photo = makePng(join(fixtures, "Photo.PNG"));
  const logo = makePng(join(fixtures, "logo.png"), "#1e90ff-#98e448", "256x256");
  try {
    await shot(app, "01-create");
    await app.click(await app.button("Preview"));
    await app.waitForText("Editorial template");
    await shot(app, "02-preview-dialog");
    await app.click(await app.button("Close"));

    await createContent(app);
    // While the sidecar works the footer says what is going on.
    await app.waitForText("Render video", 120000);
    await shot(app, "03-editor");
    const firstHeadlines = await app.exec(
      "return [...document.querySelectorAll('input[id^=headline-]')].map(i => i.value)",
    );
    assert.ok(firstHeadlines.length >= 1, "the preview has scenes");

    // Edit the first headline.
    const headline1 = (await app.findAll("input[id^=headline-]"))[0];
    await app.clear(headline1);
    await app.type(headline1, "Reefs under heat");

    // Add a scene after scene 1 and fill it; focus lands in its headline.
    await app.click(await app.button("Add scene after scene 1"));
    await app.waitFor("return document.activeElement?.id?.startsWith('headline-') && document.activeElement.value === ''");
    const focusedId = await app.exec("return document.activeElement.id");
    const ids = await app.exec("return [...document.querySelectorAll('input[id^=headline-]')].map(i => i.id)");
    assert.equal(ids[1], focusedId, "the new scene is scene 2");
    await app.type(await app.find(`#${focusedId}`), "Heat-tolerant corals");
    await setValue(app, "textarea[id^=scene-]", "Scientists breed corals that survive warmer water and plant them on damaged reefs.", 1);

    // Upload two images into it through the (stubbed) dialog, then delete one.
    for (const expected of ["1/2 images", "2/2 images"]) {
      app.answerDialogsWith(photo);
      await app.click(await buttonIn(app, "Scene 2", "Upload image"));
      await waitGroup(app, "Scene 2", expected);
    }
    await app.click(await buttonIn(app, "Scene 2", "Delete image 1"));
    await waitGroup(app, "Scene 2", "1/2 images");

    // The end card: a message and an uploaded logo.
    await app.type(await app.find("#outro-text"), "Follow @reefwatch for more stories like this.");
    app.answerDialogsWith(logo);
    await app.click(await buttonIn(app, "End card", "Upload image"));
    await app.waitFor("return !!document.querySelector('img[alt=\"End card\"]')");
    await app.waitFor("const i = document.querySelector('img[alt=\"End card\"]'); return i.complete && i.naturalWidth > 0", {
      what: "the end card image loads through the asset protocol",
    });
    await shot(app, "04-editor-filled");
    const sceneCount = (await app.findAll("input[id^=headline-]")).length;

    // Render, watching the progress move.
    await app.click(await app.button("Render video"));
    const seen = new Set();
    const deadline = Date.now() + 400000;
    let progressShot = false;
    while (!(await app.exec("return document.body.innerText.includes('Save video')"))) {
      const pct = await app.exec("const m = document.body.innerText.match(/(\\d+)%/); return m ? Number(m[1]) : null");
      if (pct !== null) seen.add(pct);
      if (pct !== null && pct > 20 && !progressShot) {
        progressShot = true;
        await shot(app, "05-rendering");
      }
      if (Date.now() > deadline) throw new Error("render did not finish");
      await sleep(250);
    }
    assert.ok(seen.size >= 2, `progress moved (saw ${[...seen].join(", ")})`);

    // The result screen summarises the video.
    const text = await app.bodyText();
    assert.match(text, /MP4 · 9:16/);
    assert.match(text, /Signal/);
    const topic = await app.exec("return document.querySelector('h1')?.textContent ?? ''");
    assert.ok(topic.length > 0, "the topic heading shows");
    const scenesShown = await app.exec(
      "const dt = [...document.querySelectorAll('*')].find(e => e.children.length === 0 && e.textContent.trim() === 'Scenes'); return dt?.parentElement?.innerText ?? ''",
    );
    assert.match(scenesShown, new RegExp(`\\b${sceneCount + 1}\\b`), "scene count includes the end card");

    // The video element plays from memory.
    const media = await app.execAsync(
      `const done = arguments[0]; const v = document.querySelector('video');
       v.muted = true; const wait = () => v.readyState >= 2 ? v.play().then(() => setTimeout(() => done({ready: v.readyState, duration: v.duration, t: v.currentTime}), 800), e => done({error: String(e)})) : setTimeout(wait, 100);
       wait();`,
    );
    assert.ok(media.ready >= 2, `video is ready (${JSON.stringify(media)})`);
    assert.ok(media.t > 0, "video plays");
    await app.exec("document.querySelector('video').pause()");
    await shot(app, "06-result");

    // Save to the (stubbed) chosen path and read the file back.
    const saved = join(fixtures, "out", "reef watch.mp4");
    mkdirSync(join(fixtures, "out"), { recursive: true });
    app.answerDialogsWith(saved);
    await app.click(await app.button("Save video"));
    await app.waitForText(`Video saved to: ${saved}`, 60000);
    await shot(app, "07-saved");
    const probe = ffprobe(saved);
    const video = probe.streams.find((s) => s.codec_type === "video");
    const audio = probe.streams.find((s) => s.codec_type === "audio");
    assert.equal(video.codec_name, "h264");
    assert.equal(video.profile, "High");
    assert.equal(`${video.width}x${video.height}`, "720x1280");
    assert.equal(audio?.codec_name, "aac");
    assert.ok(Math.abs(Number(probe.format.duration) - media.duration) < 0.2, "saved duration matches the player's");
    assert.ok(media.duration > 10, `a real narrated video (${media.duration} s)`);

    // Edit video: everything is kept.
    await app.click(await app.button("Edit video"));
    await app.waitForText("Render video");
    const kept = await app.exec(
      "return { h: [...document.querySelectorAll('input[id^=headline-]')].map(i => i.value), outro: document.querySelector('#outro-text').value, logo: !!document.querySelector('img[alt=\"End card\"]') }",
    );
    assert.equal(kept.h[0], "Reefs under heat");
    assert.equal(kept.h[1], "Heat-tolerant corals");
    assert.equal(kept.h.length, sceneCount);
    assert.equal(kept.outro, "Follow @reefwatch for more stories like this.");
    assert.ok(kept.logo);

    // Back: an empty create screen, and the session workspace is gone.
    const sessions = readdirSync(workspaceRoot(app));
    assert.equal(sessions.length, 1);
    const workspace = join(workspaceRoot(app), sessions[0]);
    assert.ok(statSync(workspace).isDirectory());
    await app.click(await app.button("Back"));
    await app.waitForText("Create content");
    const fresh = await app.exec(
      "return { title: document.querySelector('#title').value, prompt: document.querySelector('#prompt').value, editorial: document.querySelector('[aria-label=Editorial]').getAttribute('aria-pressed') }",
    );
    assert.deepEqual(fresh, { title: "", prompt: "", editorial: "true" });
    assert.equal(existsSync(workspace), false, "the session workspace was removed");
    await shot(app, "08-back");
  } finally {
    await app.quit();
  }
});

async function waitGroup(app, group, text, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const t = await groupText(app, group);
    if (t?.includes(text)) return;
    if (Date.now() > deadline) throw new Error(`"${group}" never showed "${text}": ${t}`);
    await sleep(150);
  }
}

test("failures as a user meets them", { timeout: 300000 }, async (t) => {
  await t.test("a prompt over 32,000 bytes is refused by the host", async () => {
    const app = await startApp();
    try {
      await createContent(app, { prompt: "a".repeat(32001) });
      await app.waitForText("Prompt must contain 1 to 32000 bytes");
      await shot(app, "10-prompt-too-long");
      // The form keeps its input.
      assert.equal(await app.exec("return document.querySelector('#prompt').value.length"), 32001);
      // A link away from the app cannot take the window (and the typed work) with it.
      await app.exec("const a = document.createElement('a'); a.href = 'https://example.invalid/'; document.body.append(a); a.click(); location.href = 'https://example.invalid/other';");
      await sleep(1500);
      assert.equal(await app.exec("return location.origin"), "storyreel://localhost");
      assert.equal(await app.exec("return document.querySelector('#prompt').value.length"), 32001);
    } finally {
      await app.quit();
    }
  });

  await t.test("a sidecar failure reaches the user through the error rule", async () => {
    const binary = appWithFakeSidecar(
      '#!/bin/sh\nread line\nprintf \'%s\\n\' \'{"ok":false,"error":"Error: The research service is busy, try again in a minute"}\'\n',
    );
    const app = await startApp({ binary });
    try {
      await createContent(app);
      await app.waitForText("The research service is busy, try again in a minute");
      const text = await app.bodyText();
      assert.doesNotMatch(text, /Error: The research/, "a leading Error: is dropped");
      await shot(app, "11-sidecar-failure");
    } finally {
      await app.quit();
    }
  });

  await t.test("a blank headline stops the render; a cancelled dialog changes nothing", async () => {
    const app = await startApp();
    try {
      await createContent(app, { template: "Circuit" });
      await app.waitForText("Render video", 120000);
      await setValue(app, "input[id^=headline-]", "   ");
      await app.click(await app.button("Render video"));
      await app.waitForText("Every scene needs a headline and narration before rendering.");
      await shot(app, "12-blank-headline");

      const before = await groupText(app, "Scene 1");
      app.answerDialogsWith("");
      await app.click(await buttonIn(app, "Scene 1", "Upload image"));
      await sleep(1000);
      assert.equal(await groupText(app, "Scene 1"), before);
      assert.match(await app.bodyText(), /Every scene needs a headline/, "the earlier error stays; nothing new is shown");
    } finally {
      await app.quit();
    }
  });
});
