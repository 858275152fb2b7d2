// Times the happy path of the real app from "Create content" to the result
// screen, split by stage: preview (sidecar writes the scenes), plan (sidecar
// makes narration and timing), render (page draws, host encodes and muxes).
import { PROMPT_150_WORDS, startApp, setValue } from "../../e2e/lib/journey.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const runs = Number(process.argv[2] || 1);

for (let run = 1; run <= runs; run++) {
  const app = await startApp();
  try {
    await app.click(await app.button("Signal"));
    await app.type(await app.find("#title"), "Reef Watch");
    await setValue(app, "#prompt", PROMPT_150_WORDS);
    const t0 = Date.now();
    await app.click(await app.button("Create content"));
    await app.waitFor("return document.body.innerText.includes('Render video')", { timeoutMs: 600000, what: "editor" });
    const t1 = Date.now();
    const scenes = (await app.findAll("input[id^=headline-]")).length;
    await app.click(await app.button("Render video"));
    const t2 = Date.now();
    let t3 = 0;
    for (;;) {
      const state = await app.exec(
        "const t = document.body.innerText; return t.includes('Save video') ? 'done' : /\\d+%/.test(t) ? 'rendering' : 'planning'",
      );
      if (state !== "planning" && !t3) t3 = Date.now();
      if (state === "done") break;
      await sleep(50);
    }
    const t4 = Date.now();
    const duration = await app.execAsync(
      "const done = arguments[0]; const v = document.querySelector('video'); const w = () => v.readyState >= 1 ? done(v.duration) : setTimeout(w, 50); w();",
    );
    const s = (ms) => (ms / 1000).toFixed(2) + " s";
    console.log(`run ${run}: ${scenes} scenes, video ${duration.toFixed(2)} s`);
    console.log(`  preview ${s(t1 - t0)}  plan ${s(t3 - t2)}  render ${s(t4 - t3)}  total ${s(t4 - t0)}`);
    console.log(`  render speed ${(duration / ((t4 - t3) / 1000)).toFixed(2)}x real time`);
  } finally {
    await app.quit();
  }
}
