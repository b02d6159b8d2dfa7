// Fed cards in headless Chromium against the real server: a metric card
// draws its recorded values, and once its expected update interval passes
// it says since when it is stale and the dashboard's tab counts it. Run by
// CTest:
//   node tests/browser/feed.mjs <path to quorvin binary>
// Exits 77 (skipped) when Chromium is not installed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binary = path.resolve(process.argv[2] || path.join(root, "build/quorvin"));
const chromium = [process.env.CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => p && fs.existsSync(p));
if (!chromium) {
  console.log("SKIP: Chromium is not installed (scripts/setup.sh installs the Debian package chromium)");
  process.exit(77);
}
const { default: puppeteer } = await import("puppeteer-core");

const port = await new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const base = `http://127.0.0.1:${port}`;
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvin-feed-"));
const server = spawn(binary, [], {
  cwd: root,
  env: { ...process.env, QUORVIN_LISTEN: `127.0.0.1:${port}`, QUORVIN_DATA_DIR: dataDir,
         QUORVIN_CACHE_DIR: path.join(dataDir, "cache"), QUORVIN_NO_RATE_LIMIT: "1", QUORVIN_BASE_URL: base },
  stdio: ["ignore", "ignore", "pipe"],
});
let serverLog = "";
server.stderr.on("data", (d) => { serverLog += d; });
let browser = null;
let failed = false;
try {
  for (let i = 0; ; i++) {
    try { if ((await fetch(base + "/health")).ok) break; } catch { /* not yet */ }
    if (i > 100) throw new Error("server did not start\n" + serverLog);
    await new Promise((r) => setTimeout(r, 100));
  }
  const body = new URLSearchParams({ name: "Feeder", email: "feeder@example.com", use_type: "personal", terms: "true" });
  const html = await (await fetch(base + "/register", { method: "POST", body })).text();
  const ns = /href="\/d\/([A-Za-z0-9]+)\/1"/.exec(html)[1];
  const key = /id="apiKey"[^>]*>([A-Za-z0-9]+)</.exec(html)[1];
  const call = async (method, p, data, type = "application/json") => {
    const res = await fetch(`${base}/api/${ns}${p}`, { method, headers: { "X-API-Key": key, "Content-Type": type }, body: JSON.stringify(data) });
    assert.ok(res.ok, `${method} ${p}: ${res.status} ${await res.clone().text()}`);
    return res.json();
  };
  browser = await puppeteer.launch({ executablePath: chromium, headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"] });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(`${base}/d/${ns}/1`, { waitUntil: "load" });  // warm up before the clock starts
  const card = await call("POST", "/cards", { type: "metric", title: "Queue", dashboard_id: 1,
    data_json: { label: "Queue", value: "1,200", expected_interval: 5 } });
  await call("PATCH", `/cards/${card.id}`, { value: "1,450" }, "application/merge-patch+json");
  const stamp = Date.now();

  const cardFrame = async () => {
    const handle = await page.waitForSelector(`iframe[src$="/c/${ns}/${card.id}"]`);
    const frame = await handle.contentFrame();
    await frame.waitForSelector("#spark");
    return frame;
  };

  await page.goto(`${base}/d/${ns}/1`, { waitUntil: "load" });
  let frame = await cardFrame();
  assert.equal(await frame.$eval("#spark", (e) => e.getAttribute("data-points")), "1200,1450", "the sparkline draws the recorded values");
  assert.ok(await frame.$eval("#spark svg polyline", (e) => e.getBoundingClientRect().width > 0), "the sparkline is drawn");
  assert.equal(await frame.$(".quorvin-stale"), null, "a fresh card has no stale notice");
  assert.equal(await page.$("nav.dashes a.active .stale-count"), null, "no stale count while fresh");

  await new Promise((r) => setTimeout(r, Math.max(0, stamp + 6200 - Date.now())));
  await page.reload({ waitUntil: "load" });
  frame = await cardFrame();
  const notice = await frame.waitForSelector(".quorvin-stale");
  const shown = await notice.evaluate((e) => ({ text: e.textContent, w: e.offsetWidth, h: e.offsetHeight, vis: getComputedStyle(e).visibility }));
  assert.match(shown.text, /^stale since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
  assert.ok(shown.w > 0 && shown.h > 0 && shown.vis !== "hidden", "the stale notice is visible");
  assert.equal(await page.$eval("nav.dashes a.active .stale-count", (e) => e.textContent.trim()), "1 stale");
  await page.screenshot({ path: path.join(process.env.QUORVIN_SHOTS || path.join(root, "build/browser-shots"), "feed-stale.png") }).catch(() => {});

  // New data ends it: at once on the open page (the live update carries the
  // fresh rendering), and after a reload.
  await call("PATCH", `/cards/${card.id}`, { value: "1,300" }, "application/merge-patch+json");
  await frame.waitForFunction(() => !document.querySelector(".quorvin-stale") && document.body.textContent.includes("1,300"),
    { timeout: 5000 }).catch(() => { throw new Error("the open page kept the stale notice after new data"); });
  await page.reload({ waitUntil: "load" });
  frame = await cardFrame();
  assert.equal(await frame.$(".quorvin-stale"), null, "new data clears the notice");
  assert.equal(await page.$("nav.dashes a.active .stale-count"), null, "new data clears the count");
  console.log("ok   feed: sparkline from history, stale notice and tab count");
} catch (e) {
  failed = true;
  console.log(`FAIL feed\n     ${e.stack || e}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  server.kill("SIGTERM");
  fs.rmSync(dataDir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
