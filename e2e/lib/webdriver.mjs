// A small W3C WebDriver client for WebKitWebDriver driving the real app.
// Each app run gets its own driver (the driver serves one session) and its
// own temporary directory, so runs never see each other's workspaces.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export class App {
  constructor({ driver, base, sessionId, tmp, dialogFile }) {
    Object.assign(this, { driver, base, sessionId, tmp, dialogFile });
  }

  /** Starts the app (test build) under its driver with a fresh TMPDIR. */
  static async start({ binary, args = ["--automation"], env = {}, timeoutMs = 60000 } = {}) {
    const tmp = mkdtempSync(join(tmpdir(), "storyreel-e2e-"));
    const dialogFile = join(tmp, "dialog-answer");
    writeFileSync(dialogFile, "");
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, ...env, TMPDIR: tmp, STORYREEL_TEST_DIALOG_ANSWER: dialogFile },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let driverErr = "";
    driver.stderr.on("data", (d) => (driverErr += d));
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 15000;
    for (;;) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {}
      if (Date.now() > deadline) {
        driver.kill();
        throw new Error(`WebKitWebDriver did not start: ${driverErr}`);
      }
      await sleep(100);
    }
    const caps = {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    };
    let res;
    try {
      res = await withTimeout(
        fetch(`${base}/session`, { method: "POST", body: JSON.stringify(caps) }).then((r) => r.json()),
        timeoutMs,
        "new session",
      );
    } catch (e) {
      driver.kill();
      throw e;
    }
    if (!res.value?.sessionId) {
      driver.kill();
      throw new Error(`session failed: ${JSON.stringify(res)} ${driverErr}`);
    }
    return new App({ driver, base, sessionId: res.value.sessionId, tmp, dialogFile });
  }

  async cmd(method, path, body, timeoutMs = 60000) {
    const url = `${this.base}/session/${this.sessionId}${path}`;
    const r = await withTimeout(
      fetch(url, { method, body: body === undefined ? undefined : JSON.stringify(body) }),
      timeoutMs,
      `${method} ${path}`,
    );
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  /** Sets what the stubbed file dialogs answer next ("" = cancel). */
  answerDialogsWith(path) {
    writeFileSync(this.dialogFile, path ?? "");
  }

  exec(script, args = [], timeoutMs) {
    return this.cmd("POST", "/execute/sync", { script, args }, timeoutMs);
  }

  execAsync(script, args = [], timeoutMs = 120000) {
    return this.cmd("POST", "/execute/async", { script, args }, timeoutMs);
  }

  async find(css) {
    const v = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return v.map((e) => e[ELEMENT]);
  }

  /** Finds a button (or link) by its accessible text or aria-label. */
  async button(label) {
    const id = await this.exec(
      `const want = arguments[0];
       const els = [...document.querySelectorAll('button, [role=button], a')];
       return els.find(b => (b.getAttribute('aria-label') || b.textContent || '').trim() === want) || null;`,
      [label],
    );
    if (!id) throw new Error(`no button "${label}"`);
    return id[ELEMENT];
  }

  async click(el) {
    // Centre it first: the editor's fixed bottom bar would cover an element
    // that the driver scrolls only just into view.
    await this.exec("arguments[0].scrollIntoView({ block: 'center', inline: 'center' })", [{ [ELEMENT]: el }]);
    return this.cmd("POST", `/element/${el}/click`, {});
  }

  async type(el, text) {
    return this.cmd("POST", `/element/${el}/value`, { text });
  }

  async clear(el) {
    return this.cmd("POST", `/element/${el}/clear`, {});
  }

  text(el) {
    return this.cmd("GET", `/element/${el}/text`);
  }

  async bodyText() {
    return this.exec("return document.body.innerText");
  }

  /** Polls until fn() in the page returns a truthy value. */
  async waitFor(script, { timeoutMs = 30000, args = [], what = script } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.exec(script, args);
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`waited ${timeoutMs} ms for: ${what}`);
      await sleep(150);
    }
  }

  waitForText(text, timeoutMs = 30000) {
    return this.waitFor("return document.body.innerText.includes(arguments[0])", {
      args: [text],
      timeoutMs,
      what: `text "${text}"`,
    });
  }

  async screenshot(file) {
    // The first shot of a session can be a frame stale: let two frames pass.
    await this.execAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    const b64 = await this.cmd("GET", "/screenshot");
    writeFileSync(file, Buffer.from(b64, "base64"));
  }

  async quit() {
    try {
      await withTimeout(fetch(`${this.base}/session/${this.sessionId}`, { method: "DELETE" }), 10000, "quit");
    } catch {}
    this.driver.kill();
  }
}
