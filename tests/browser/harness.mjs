// What the browser tests share: finding Chromium (exit 77, skipped, when it
// is missing), running the real server on a free port with its own data
// directory, signing up an account, and launching headless Chromium.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

// The checkout's root and the server binary (argv[2], else build/quorvin).
export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = path.resolve(process.argv[2] || path.join(root, "build/quorvin"));

// Chromium's path; exits 77 (skipped under CTest) when it is not installed.
export function chromiumOrSkip() {
  const found = [process.env.CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => p && fs.existsSync(p));
  if (!found) {
    console.log("SKIP: Chromium is not installed (scripts/setup.sh installs the Debian package chromium)");
    process.exit(77);
  }
  return found;
}

// A loopback port nothing listens on right now.
export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// The server binary on a port of its own with a fresh data directory,
// rate limits off. start() waits for /health; stop() ends it with SIGTERM
// and tells the exit code and how long it took; cleanup() also removes
// the data directory.
export class Server {
  constructor(prefix) {
    this.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), `quorvin-${prefix}-`));
    this.log = "";
    this.proc = null;
  }
  async start() {
    if (!this.port) {
      this.port = await freePort();
      this.base = `http://127.0.0.1:${this.port}`;
    }
    this.proc = spawn(binary, [], {
      cwd: root,
      env: { ...process.env, QUORVIN_LISTEN: `127.0.0.1:${this.port}`, QUORVIN_DATA_DIR: this.dataDir,
             QUORVIN_CACHE_DIR: path.join(this.dataDir, "cache"), QUORVIN_NO_RATE_LIMIT: "1", QUORVIN_BASE_URL: this.base },
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.proc.stderr.on("data", (d) => { this.log += d; });
    for (let i = 0; ; i++) {
      try { if ((await fetch(this.base + "/health")).ok) return; } catch { /* not yet */ }
      if (i > 100) { console.error(this.log); throw new Error("server did not start"); }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  stop() {
    return new Promise((resolve) => {
      const t0 = Date.now();
      this.proc.once("exit", (code) => resolve({ code, ms: Date.now() - t0 }));
      this.proc.kill("SIGTERM");
    });
  }
  cleanup() {
    if (this.proc && this.proc.exitCode === null) this.proc.kill("SIGTERM");
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

// Signs up through the form; the new account's namespace and API key.
export async function register(base, name, email = `${name.replace(/\W/g, "").toLowerCase()}@example.com`) {
  const body = new URLSearchParams({ name, email, use_type: "personal", terms: "true" });
  const res = await fetch(base + "/register", { method: "POST", body, redirect: "manual" });
  const html = await res.text();
  return { ns: /href="\/d\/([A-Za-z0-9]+)\/1"/.exec(html)[1], key: /id="apiKey"[^>]*>([A-Za-z0-9]+)</.exec(html)[1] };
}

// Headless Chromium through puppeteer-core.
export async function launchBrowser(chromium) {
  const { default: puppeteer } = await import("puppeteer-core");
  return puppeteer.launch({
    executablePath: chromium, headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
  });
}
