// Fed cards in headless Chromium against the real server: a metric card
// draws its recorded values, and once its expected update interval passes
// it says since when it is stale and the dashboard's tab counts it. Run by
// CTest:
//   node tests/browser/feed.mjs <path to quorvin binary>
// Exits 77 (skipped) when Chromium is not installed.
import assert from "node:assert/strict";
import path from "node:path";

import { Server, chromiumOrSkip, launchBrowser, register, root } from "./harness.mjs";

const chromium = chromiumOrSkip();
const srv = new Server("feed");
let browser = null;
let failed = false;
try {
  await srv.start();
  const base = srv.base;
  const { ns, key } = await register(base, "Feeder", "feeder@example.com");
  const call = async (method, p, data, type = "application/json") => {
    const res = await fetch(`${base}/api/${ns}${p}`, { method, headers: { "X-API-Key": key, "Content-Type": type }, body: JSON.stringify(data) });
    assert.ok(res.ok, `${method} ${p}: ${res.status} ${await res.clone().text()}`);
    return res.json();
  };
  browser = await launchBrowser(chromium);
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
  srv.cleanup();
}
process.exit(failed ? 1 : 0);
