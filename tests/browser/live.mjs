// Live updates in headless Chromium against the real server: values pushed
// through the API show on open owner and shared pages within a second, a
// card created through the API appears, a card page on its own follows its
// card, a zoomed map keeps its zoom, a
// revoked link and a deleted dashboard are noticed, and shutdown with
// streams open is immediate, after which the page reconnects by itself.
// Run by CTest:
//   node tests/browser/live.mjs <path to quorvin binary>
// Exits 77 (skipped) when Chromium is not installed.
import assert from "node:assert/strict";

import { Server, chromiumOrSkip, launchBrowser, register as signUp } from "./harness.mjs";

const chromium = chromiumOrSkip();
const srv = new Server("live");
const startServer = () => srv.start();
const stopServer = () => srv.stop();
await startServer();
const base = srv.base;
let browser = null;
async function cleanup() {
  if (browser) await browser.close().catch(() => {});
  srv.cleanup();
}

const register = (name) => signUp(base, name);
async function api(acct, method, p, body) {
  const res = await fetch(`${base}/api/${acct.ns}${p}`, {
    method, headers: { "X-API-Key": acct.key, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.ok(res.ok, `${method} ${p}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// ---------- browser helpers ----------
browser = await launchBrowser(chromium);
const failures = [];
let current = "";
async function step(name, fn) {
  current = name;
  const t0 = Date.now();
  try { await fn(); console.log(`ok   ${name} (${Date.now() - t0} ms)`); }
  catch (e) { failures.push(name); console.log(`FAIL ${name}\n     ${e.stack || e}`); }
}
async function open(url, cookieKey) {
  const ctx = await browser.createBrowserContext();
  const page = await ctx.newPage();
  if (cookieKey) await ctx.setCookie({ name: "quorvin_api_key", value: cookieKey, url: base });
  await page.setViewport({ width: 1280, height: 1000 });
  page.on("pageerror", (e) => failures.push(`${current}: page error ${e.message}`));
  await page.goto(base + url, { waitUntil: "load" });
  await page.waitForFunction(() => document.documentElement.dataset.live === "on", { timeout: 5000 });
  await page.evaluate(() => { window.__noReload = 1; });
  return page;
}
const notReloaded = async (page) => assert.equal(await page.evaluate(() => window.__noReload), 1, "the page reloaded");
// The frame of a card, once it has loaded.
async function cardFrame(page, id) {
  const handle = await page.waitForSelector(`#card-${id} iframe`, { timeout: 5000 });
  await page.$eval(`#card-${id}`, (li) => li.scrollIntoView());
  let frame = null;
  for (let i = 0; i < 100 && !frame; i++) {
    frame = await handle.contentFrame();
    if (frame && (await frame.evaluate(() => document.readyState === "complete" && location.href !== "about:blank").catch(() => false))) break;
    frame = null;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(frame, `the frame of card ${id} did not load`);
  return frame;
}
// Waits up to ms for the frame's text at sel to match, and says how long it took.
async function seenWithin(frame, sel, pattern, ms) {
  const t0 = Date.now();
  await frame.waitForFunction((s, p) => { const e = document.querySelector(s); return e && new RegExp(p).test(e.textContent); },
    { timeout: ms, polling: 20 }, sel, pattern.source);
  return Date.now() - t0;
}

const acct = await register("Live");
const dash = (await api(acct, "POST", "/dashboards", { name: "Wall" })).id;
const metric = (await api(acct, "POST", "/cards", { type: "metric", data_json: { label: "Load", value: "41" }, dashboard_id: dash, size: "2x1" })).id;
const map = (await api(acct, "POST", "/cards", { type: "map", data_json: { label: "Fleet", lat: 52.5, lng: 13.4, zoom: 5, markers: [{ lat: 52.5, lng: 13.4, label: "Berlin" }] }, dashboard_id: dash, size: "2x2" })).id;
const token = (await api(acct, "POST", `/dashboards/${dash}/public`)).token;

try {
  const owner = await open(`/d/${acct.ns}/${dash}`, acct.key);
  const shared = await open(`/p/${token}`);

  await step("a value PUT through the API shows on the owner and the shared page within a second", async () => {
    const [f1, f2] = [await cardFrame(owner, metric), await cardFrame(shared, metric)];
    await f1.evaluate(() => { window.__sameFrame = 1; });
    await api(acct, "PUT", `/cards/${metric}`, { title: "", data_json: { label: "Load", value: "97" } });
    const [t1, t2] = await Promise.all([seenWithin(f1, ".value", /^97$/, 1000), seenWithin(f2, ".value", /^97$/, 1000)]);
    console.log(`     owner ${t1} ms, shared ${t2} ms`);
    // Re-rendered inside the frame: the frame's document is the one it was.
    assert.equal(await f1.evaluate(() => window.__sameFrame), 1, "the card frame reloaded");
    await notReloaded(owner);
    await notReloaded(shared);
  });

  await step("a card created through the API appears on the open pages", async () => {
    const card = (await api(acct, "POST", "/cards", { type: "metric", data_json: { label: "New", value: "7" }, dashboard_id: dash })).id;
    for (const page of [owner, shared]) {
      await page.waitForSelector(`#card-${card}`, { timeout: 1000 });
      assert.equal(await seenWithin(await cardFrame(page, card), ".value", /^7$/, 3000) >= 0, true);
      await notReloaded(page);
    }
    // The owner's new card has working editing controls, like the others.
    await owner.click(`#card-${card} .bar .edit`);
    await owner.waitForFunction(() => document.getElementById("card-dlg").open, { timeout: 1000 });
    await owner.waitForFunction(() => /"New"/.test(document.getElementById("card-data").value), { timeout: 3000 });
    await owner.evaluate(() => document.getElementById("card-dlg").close());
    // Removed through the API, it leaves the grid again.
    await api(acct, "DELETE", `/dashboards/${dash}/cards/${card}`);
    await owner.waitForFunction((id) => !document.getElementById("card-" + id), { timeout: 1000 }, card);
  });

  await step("a zoomed map keeps its zoom when its data changes", async () => {
    const f = await cardFrame(owner, map);
    await f.waitForFunction(() => window.quorvinLive && window.quorvinLive.map, { timeout: 5000 });
    const start = await f.evaluate(() => window.quorvinLive.map.getZoom());
    await f.evaluate(() => { window.__sameFrame = 1; window.quorvinLive.map.setZoom(8, { animate: false }); });
    assert.notEqual(start, 8);
    await api(acct, "PUT", `/cards/${map}`, { title: "", data_json: { label: "Fleet", lat: 52.5, lng: 13.4, zoom: 5, markers: [{ lat: 52.5, lng: 13.4, label: "Berlin" }, { lat: 48.1, lng: 11.6, label: "Munich" }] } });
    await f.waitForFunction(() => Array.from(document.querySelectorAll(".leaflet-tooltip")).some((t) => t.textContent === "Munich"), { timeout: 1000 });
    assert.equal(await f.evaluate(() => window.quorvinLive.map.getZoom()), 8);
    assert.equal(await f.evaluate(() => window.__sameFrame), 1, "the map frame reloaded");
  });

  await step("a card page on its own follows its card in place", async () => {
    const pages = [await open(`/c/${acct.ns}/${metric}`), await open(`/p/${token}/c/${metric}`)];
    await api(acct, "PUT", `/cards/${metric}`, { title: "", data_json: { label: "Load", value: "55" } });
    for (const page of pages) {
      await seenWithin(page.mainFrame(), ".value", /^55$/, 1000);
      await notReloaded(page);
      assert.equal(await page.evaluate(() => !!document.querySelector('meta[http-equiv="refresh"]')), false);
      await page.browserContext().close();
    }
  });

  await step("while live, card frames do not reload on their timer", async () => {
    const f = await cardFrame(owner, metric);
    const meta = await f.evaluate(() => !!document.querySelector('meta[http-equiv="refresh"]'));
    assert.equal(meta, false, "the frame still has its timed reload");
  });

  await step("shutdown with open streams is immediate, and the pages reconnect after a restart", async () => {
    const stopped = await stopServer();
    console.log(`     server stopped in ${stopped.ms} ms`);
    assert.equal(stopped.code, 0);
    assert.ok(stopped.ms < 2000, `shutdown took ${stopped.ms} ms`);
    await owner.waitForFunction(() => document.documentElement.dataset.live === "off", { timeout: 3000 });
    await owner.waitForSelector("#live-status:not([hidden])", { timeout: 3000 });
    await startServer();
    for (const page of [owner, shared]) await page.waitForFunction(() => document.documentElement.dataset.live === "on", { timeout: 10000 });
    assert.equal(await owner.$eval("#live-status", (e) => e.hidden), true);
    await api(acct, "PUT", `/cards/${metric}`, { title: "", data_json: { label: "Load", value: "12" } });
    await seenWithin(await cardFrame(owner, metric), ".value", /^12$/, 1000);
    await seenWithin(await cardFrame(shared, metric), ".value", /^12$/, 1000);
    await notReloaded(owner);
  });

  await step("a renamed dashboard is renamed in place; revoking the link closes the shared page", async () => {
    await api(acct, "PUT", `/dashboards/${dash}`, { name: "Wall two", bg_color: "ocean", refresh_interval: 0 });
    await owner.waitForFunction(() => document.getElementById("dash-title").textContent === "Wall two" && document.body.dataset.theme === "ocean", { timeout: 1000 });
    await api(acct, "DELETE", `/dashboards/${dash}/public`);
    await shared.waitForSelector("#live-ended", { timeout: 1000 });
    assert.match(await shared.$eval("#live-ended", (e) => e.textContent), /revoked/);
  });

  await step("a deleted dashboard shows a notice", async () => {
    await api(acct, "DELETE", `/dashboards/${dash}`);
    await owner.waitForSelector("#live-ended", { timeout: 1000 });
    assert.match(await owner.$eval("#live-ended", (e) => e.textContent), /deleted/);
    await notReloaded(owner);
  });
} finally {
  await cleanup();
}
if (failures.length) {
  console.log(`\n${failures.length} failure(s):\n  ${failures.join("\n  ")}`);
  if (srv.log) console.log(srv.log);
  process.exit(1);
}
console.log("all live update checks passed");
