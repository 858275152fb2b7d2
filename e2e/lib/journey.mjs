// Helpers shared by the whole-app journeys and the journey benchmark: start
// the test build of the app with a fresh temporary directory and an offline
// sidecar, and act on the page the way a person would.
import { execFileSync } from "node:child_process";
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { App } from "./webdriver.mjs";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD = process.env.STORYREEL_TEST_BUILD_DIR || join(ROOT, "build-test");
export const APP_BINARY = join(BUILD, "bin", "storyreel");
export const OUTPUT = join(ROOT, "e2e", "output");
mkdirSync(OUTPUT, { recursive: true });

/** Starts the real app; `binary` may be a copy with a fake sidecar beside it. */
export async function startApp({ binary = APP_BINARY, env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), "storyreel-e2e-home-"));
  const app = await App.start({
    binary,
    env: {
      STORYREEL_OFFLINE: "1",
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      ...env,
    },
  });
  await app.waitForText("Create content", 60000);
  return app;
}

/** A copy of the app with the given script as its sidecar (failure journeys). */
export function appWithFakeSidecar(script) {
  const dir = mkdtempSync(join(tmpdir(), "storyreel-e2e-fake-"));
  const binary = join(dir, "storyreel");
  copyFileSync(APP_BINARY, binary);
  chmodSync(binary, 0o755);
  const sidecar = join(dir, "storyreel-sidecar");
  writeFileSync(sidecar, script);
  chmodSync(sidecar, 0o755);
  return binary;
}

/** A small PNG made on the spot, so the repository carries no binary fixture. */
export function makePng(path, colors = "#ff8a00-#6a00ff", size = "640x360") {
  execFileSync("convert", ["-size", size, `gradient:${colors}`, path]);
  return path;
}

/** Sets a text input the way typing does, so React sees the change. */
export function setValue(app, css, value, index = 0) {
  return app.exec(
    `const el = document.querySelectorAll(arguments[0])[arguments[2]];
     if (!el) return false;
     const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [css, value, index],
  );
}

/** A button inside the group whose caption is `group` ("Scene 2", "End card"). */
export async function buttonIn(app, group, label) {
  const el = await app.exec(
    `const [group, label] = arguments;
     const set = [...document.querySelectorAll('fieldset')].find(f => f.querySelector('legend')?.textContent.trim() === group);
     if (!set) return null;
     return [...set.querySelectorAll('button')].find(b => (b.getAttribute('aria-label') || b.textContent).trim() === label) || null;`,
    [group, label],
  );
  if (!el) throw new Error(`no button "${label}" in "${group}"`);
  return Object.values(el)[0];
}

export function groupText(app, group) {
  return app.exec(
    `const set = [...document.querySelectorAll('fieldset')].find(f => f.querySelector('legend')?.textContent.trim() === arguments[0]);
     return set ? set.innerText : null;`,
    [group],
  );
}

export function shot(app, name) {
  return app.screenshot(join(OUTPUT, `${name}.png`));
}

export function ffprobe(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", file]);
  return JSON.parse(out.toString());
}

export function workspaceRoot(app) {
  return join(app.tmp, "storyreel");
}

export { existsSync };

export const PROMPT_150_WORDS = `Coral reefs cover less than one percent of the ocean floor, yet they shelter about a quarter of all marine species.
Reefs are built by tiny animals called polyps, which live in partnership with algae that feed them through photosynthesis.
When the water grows too warm, the polyps expel the algae and turn white, a stress response known as bleaching.
A bleached reef is not dead, but it starves slowly unless cooler water returns within a few weeks.
Scientists recorded the fourth global bleaching event in 2024, touching reefs in more than fifty countries.
Some reefs recover surprisingly fast when local pressures such as overfishing and runoff are reduced.
Researchers are now breeding heat-tolerant corals and replanting them on damaged reefs, one fragment at a time.
Coastal communities depend on healthy reefs for food, tourism and protection from storm waves.
Protecting them means cutting emissions globally and managing fishing and pollution locally.`;
