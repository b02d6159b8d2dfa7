// Drives the dashboard pages in headless Chromium against the real server:
// sign-in, every editor action, share pages, display mode, and axe-core on
// every page and card frame. Run by CTest:
//   node tests/browser/editor.mjs <path to quorvin binary>
// Exits 77 (skipped) when Chromium is not installed. Screenshots of each
// state go to $QUORVIN_SHOTS or build/browser-shots.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Server, chromiumOrSkip, launchBrowser, register as signUp, root } from "./harness.mjs";

const chromium = chromiumOrSkip();
const axeSource = fs.readFileSync(path.join(root, "node_modules/axe-core/axe.min.js"), "utf8");
const shots = process.env.QUORVIN_SHOTS || path.join(root, "build/browser-shots");
fs.mkdirSync(shots, { recursive: true });

const srv = new Server("browser");
const base = await srv.start().then(() => srv.base);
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
  return { status: res.status, json: text ? JSON.parse(text) : null };
}
const placements = async (acct, dash) => (await api(acct, "GET", `/dashboards/${dash}/cards`)).json || [];
const allCards = async (acct) => (await api(acct, "GET", "/cards")).json || [];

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
async function newPage(width, height, cookieKey) {
  const ctx = await browser.createBrowserContext();
  const page = await ctx.newPage();
  await page.setViewport({ width, height, isMobile: width < 500, hasTouch: width < 500 });
  page.on("pageerror", (e) => failures.push(`${current}: page error ${e.message}`));
  page.on("dialog", (d) => { failures.push(`${current}: native dialog "${d.message()}"`); d.dismiss(); });
  // No smooth scrolling under the test's clicks.
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  if (cookieKey) await ctx.setCookie({ name: "quorvin_api_key", value: cookieKey, url: base });
  return page;
}
async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`) });
}
// Marks the document so that a full reload is noticed.
const mark = (page) => page.evaluate(() => { window.__noReload = 1; });
const notReloaded = async (page) => assert.equal(await page.evaluate(() => window.__noReload), 1, "the page reloaded");
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim());
const visible = (page, sel) => page.$eval(sel, (e) => !!(e.offsetWidth || e.offsetHeight) && getComputedStyle(e).visibility !== "hidden").catch(() => false);
async function waitText(page, sel, pattern) {
  await page.waitForFunction((s, p) => { const e = document.querySelector(s); return e && new RegExp(p).test(e.textContent); },
    { timeout: 5000 }, sel, pattern.source);
}
async function noSidewaysOverflow(page, what) {
  const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(over <= 0, `${what}: the page scrolls sideways by ${over}px`);
}
async function dialogFits(page, id) {
  const r = await page.$eval(`#${id}`, (d) => {
    const box = d.getBoundingClientRect();
    const inner = Array.from(d.querySelectorAll("input,select,textarea,button")).filter((e) => e.offsetWidth)
      .map((e) => e.getBoundingClientRect().right);
    return { left: box.left, right: box.right, width: innerWidth, widest: Math.max(0, ...inner), scroll: d.scrollWidth - d.clientWidth };
  });
  assert.ok(r.left >= 0 && r.right <= r.width, `#${id} leaves the screen (${r.left}..${r.right} of ${r.width})`);
  assert.ok(r.widest <= r.right + 1 && r.scroll <= 0, `#${id} cuts a field off (widest ${r.widest}, right ${r.right})`);
}
// axe-core on the page and on every same-origin frame; serious and
// critical violations fail. Card pages must carry a meta refresh, so that
// rule is not checked.
async function axe(page, what) {
  const frames = page.frames();
  const found = [];
  for (const f of frames) {
    if (!f.url().startsWith(base)) continue;
    try {
      await f.evaluate(axeSource);
      const r = await f.evaluate(() => window.axe.run(document, { rules: { "meta-refresh": { enabled: false } }, resultTypes: ["violations"] }));
      for (const v of r.violations) {
        if (v.impact !== "serious" && v.impact !== "critical") continue;
        found.push(`${f.url().replace(base, "")}: ${v.id} (${v.impact}) ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(" | ")}`);
      }
    } catch (e) {
      if (!/detached|Execution context/.test(String(e))) throw e;
    }
  }
  assert.deepEqual(found, [], `${what}: axe violations`);
}
async function waitFrames(page) {
  await page.evaluate(() => Promise.all(Array.from(document.querySelectorAll("iframe")).map((f) => {
    f.loading = "eager";
    return f.contentDocument && f.contentDocument.readyState === "complete" && f.contentDocument.URL !== "about:blank"
      ? null : new Promise((r) => { f.addEventListener("load", r, { once: true }); setTimeout(r, 4000); });
  })));
}

try {
  const admin = await register("Ada Admin");      // the first account is an administrator
  const owner = await register("Olive Owner");    // every later one has the free plan
  const dash = `/d/${owner.ns}/1`;

  for (const [w, h, tag] of [[1440, 900, "desktop"], [390, 844, "phone"]]) {
    await step(`${tag}: without a key the owner page is read-only and offers sign-in`, async () => {
      const page = await newPage(w, h);
      await page.goto(base + dash);
      assert.equal(await page.$("#add-card-btn"), null);
      assert.equal(await page.$(".card .bar"), null);
      assert.match(await text(page, "#signin-btn"), /Sign in with your API key/);
      await noSidewaysOverflow(page, "read-only page");
      await shot(page, `${tag}-01-read-only`);
      await page.click("#signin-btn");
      await page.type("#signin-key", "wrong-key-123");
      await page.click("#signin-form [type=submit]");
      await waitText(page, "#signin-error", /not valid/);
      await dialogFits(page, "signin");
      await shot(page, `${tag}-02-sign-in-error`);
      await page.$eval("#signin-key", (e) => { e.value = ""; });
      await page.type("#signin-key", owner.key);
      await Promise.all([page.waitForNavigation(), page.click("#signin-form [type=submit]")]);
      assert.ok(await page.$("#add-card-btn"), "signed in, the editor shows");
      await page.close();
    });
  }

  for (const [w, h, tag] of [[1440, 900, "desktop"], [390, 844, "phone"]]) {
    const page = await newPage(w, h, owner.key);
    await page.goto(base + dash);
    await waitFrames(page);

    await step(`${tag}: the editor page, controls in the card bar outside the frame`, async () => {
      await noSidewaysOverflow(page, "editor page");
      const overlap = await page.$$eval(".card", (cards) => cards.map((c) => {
        const f = c.querySelector("iframe").getBoundingClientRect();
        return Array.from(c.querySelectorAll(".bar button, .bar select")).some((b) => {
          const r = b.getBoundingClientRect();
          return r.bottom > f.top + 0.5 && r.top < f.bottom && r.right > f.left && r.left < f.right;
        });
      }));
      assert.ok(!overlap.includes(true), "a card control lies over the card's frame");
      if (tag === "phone") assert.ok(await visible(page, ".card .remove"), "controls are shown on touch screens");
      await shot(page, `${tag}-03-editor`);
      await axe(page, "owner page");
    });

    await step(`${tag}: add card: one click, one card, Refresh 0 kept, no reload`, async () => {
      await mark(page);
      const before = (await allCards(owner)).length;
      await page.click("#add-card-btn");
      await dialogFits(page, "card-dlg");
      await page.select("#card-type", "metric");
      await page.$eval("#card-title", (e) => { e.value = ""; });
      await page.type("#card-title", `CPU ${tag}`);
      await page.$eval("#card-refresh", (e) => { e.value = "0"; });
      await page.$eval("#card-data", (e) => { e.value = '{"label":"CPU load","value":"1,234,567,890.12"}'; });
      await shot(page, `${tag}-04-add-dialog`);
      await page.$eval("#card-submit", (b) => { b.click(); b.click(); });
      await page.waitForFunction(() => !document.getElementById("card-dlg").open, { timeout: 5000 });
      await notReloaded(page);
      const cards = await allCards(owner);
      assert.equal(cards.length, before + 1, "a double click made more than one card");
      const made = cards.find((c) => c.title === `CPU ${tag}`);
      assert.equal(made.refresh_interval, 0);
      assert.ok(await page.$(`#card-${made.id} iframe`), "the new card shows without a reload");
      await page.waitForSelector(`#card-${made.id}.fresh`);
      await shot(page, `${tag}-05-card-added`);
    });

    await step(`${tag}: data errors show at the field`, async () => {
      await page.click("#add-card-btn");
      await page.select("#card-type", "metric");
      await page.$eval("#card-data", (e) => { e.value = "[1,2]"; });
      await page.click("#card-submit");
      await waitText(page, "#data-error", /JSON object.*not a list/);
      await page.$eval("#card-data", (e) => { e.value = '{"label":"x"}'; });
      await page.click("#card-submit");
      await waitText(page, "#data-error", /needs the member .value/);
      assert.equal(await page.$eval("#card-data", (e) => e.getAttribute("aria-invalid")), "true");
      await shot(page, `${tag}-06-data-error`);
      await page.click("#card-dlg [data-close]");
    });

    await step(`${tag}: edit a card's title, data and refresh`, async () => {
      const id = await page.$eval(".card:last-child", (e) => e.dataset.card);
      await page.click(`#card-${id} .edit`);
      await page.waitForFunction(() => document.getElementById("card-data").value.includes("label"));
      await page.$eval("#card-title", (e) => { e.value = ""; });
      await page.type("#card-title", "Renamed card");
      await page.$eval("#card-refresh", (e) => { e.value = "30"; });
      await page.$eval("#card-data", (e) => { e.value = '{"label":"CPU","value":99}'; });
      await shot(page, `${tag}-07-edit-dialog`);
      await page.click("#card-submit");
      await page.waitForFunction(() => !document.getElementById("card-dlg").open);
      const card = (await api(owner, "GET", `/cards/${id}`)).json;
      assert.equal(card.title, "Renamed card");
      assert.equal(card.refresh_interval, 30);
      assert.equal(card.data_json, '{"label":"CPU","value":99}');
      assert.equal(await text(page, `#card-${id} .bar .name`), "Renamed card");
    });

    await step(`${tag}: resize through the card bar`, async () => {
      const id = await page.$eval(".card:first-child", (e) => e.dataset.card);
      await page.select(`#card-${id} select.size`, "2x2");
      await page.waitForFunction((i) => !document.querySelector(`#card-${i} select.size`).disabled, {}, id);
      const pl = (await placements(owner, 1)).find((p) => String(p.card_id) === id);
      assert.equal(pl.size, "2x2");
      assert.ok(await page.$eval(`#card-${id}`, (e) => e.classList.contains("md:row-span-2")));
      await shot(page, `${tag}-08-resized`);
    });

    await step(`${tag}: reorder with the keyboard and by drag and drop`, async () => {
      const order = async () => (await placements(owner, 1)).map((p) => String(p.card_id));
      const ids = await page.$$eval(".card", (cs) => cs.map((c) => c.dataset.card));
      await page.focus(`#card-${ids[0]} .handle`);
      await page.keyboard.press("ArrowRight");
      await waitText(page, "#toast", /position 2/);
      let now = await order();
      assert.deepEqual(now.slice(0, 2), [ids[1], ids[0]]);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("handle")), true, "focus stays on the moved card");
      // Drag the last card before the first one.
      const last = ids[ids.length - 1];
      await page.evaluate((from, to) => {
        const dt = new DataTransfer();
        const src = document.querySelector(`#card-${from} .handle`);
        const dst = document.getElementById(`card-${to}`);
        const r = dst.getBoundingClientRect();
        src.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: dt }));
        dst.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + 5, clientY: r.top + 5 }));
        dst.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + 5, clientY: r.top + 5 }));
        src.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: dt }));
      }, last, ids[1]);
      await waitText(page, "#toast", /position 1/);
      now = await order();
      assert.equal(now[0], last);
      await page.click(`#card-${last} .move-next`);
      await waitText(page, "#toast", /position 2/);
      assert.equal((await order())[1], last);
      await shot(page, `${tag}-09-reordered`);
    });

    await step(`${tag}: remove a card with the page's own confirmation`, async () => {
      await mark(page);
      const id = await page.$eval(".card:last-child", (e) => e.dataset.card);
      await page.click(`#card-${id} .remove`);
      await page.waitForSelector("#confirm-dlg[open]");
      await dialogFits(page, "confirm-dlg");
      await shot(page, `${tag}-10-remove-confirm`);
      await page.click("#confirm-ok");
      await page.waitForFunction((i) => !document.getElementById(`card-${i}`), {}, id);
      await notReloaded(page);
      assert.ok(!(await placements(owner, 1)).some((p) => String(p.card_id) === id));
    });
    await page.close();
  }

  await step("a refused 17th card leaves no card behind", async () => {
    const { json: d } = await api(owner, "POST", "/dashboards", { name: "Full" });
    for (let i = 0; i < 16; i++) {
      const r = await api(owner, "POST", "/cards", { type: "clock", title: `c${i}`, dashboard_id: d.id });
      assert.equal(r.status, 201);
    }
    const before = (await allCards(owner)).length;
    const page = await newPage(1440, 900, owner.key);
    await page.goto(`${base}/d/${owner.ns}/${d.id}`);
    await page.click("#add-card-btn");
    await page.click("#card-submit");
    await waitText(page, "#card-error", /most cards your plan allows \(16\/16\)/);
    await shot(page, "desktop-11-card-limit");
    assert.equal((await allCards(owner)).length, before);
    await api(owner, "DELETE", `/dashboards/${d.id}`);
    await page.close();
  });

  for (const [w, h, tag] of [[1440, 900, "desktop"], [390, 844, "phone"]]) {
    await step(`${tag}: dashboards: rename, restyle, create, duplicate, delete`, async () => {
      const page = await newPage(w, h, owner.key);
      await page.goto(base + dash);
      await mark(page);
      await page.click("#settings-btn");
      await dialogFits(page, "dash-dlg");
      await page.$eval("#dash-name", (e) => { e.value = "   "; });
      await page.click("#dash-submit");
      await waitText(page, "#dash-name-error", /name/);
      await page.$eval("#dash-name", (e) => { e.value = ""; });
      await page.type("#dash-name", `Main ${tag}`);
      await page.click("input[name=theme][value=forest]");
      await page.$eval("#dash-refresh", (e) => { e.value = "5"; });
      await shot(page, `${tag}-12-settings`);
      await page.click("#dash-submit");
      await page.waitForFunction(() => !document.getElementById("dash-dlg").open);
      await notReloaded(page);
      assert.equal(await text(page, "#dash-title"), `Main ${tag}`);
      assert.equal(await page.$eval("body", (b) => b.dataset.theme), "forest");
      const d = (await api(owner, "GET", "/dashboards/1")).json;
      assert.deepEqual([d.name, d.bg_color, d.refresh_interval], [`Main ${tag}`, "forest", 15]);
      await shot(page, `${tag}-13-restyled`);
      await api(owner, "PUT", "/dashboards/1", { refresh_interval: 0 });

      await page.click("#new-dash-btn");
      await page.type("#dash-name", "Second");
      await Promise.all([page.waitForNavigation(), page.click("#dash-submit")]);
      const created = (await api(owner, "GET", "/dashboards")).json.find((x) => x.name === "Second");
      assert.ok(page.url().endsWith(`/d/${owner.ns}/${created.id}`));
      await page.click("#settings-btn");
      await Promise.all([page.waitForNavigation(), page.click("#dash-duplicate")]);
      assert.ok((await api(owner, "GET", "/dashboards")).json.some((x) => x.name === "Second Copy"));
      // Two of three dashboards plus a copy: a fourth is refused before any request.
      await page.click("#new-dash-btn");
      await waitText(page, "#dash-error", /most dashboards your plan allows \(3\/3\)/);
      await shot(page, `${tag}-14-dashboard-limit`);
      await page.click("#dash-dlg [data-close]");
      for (let i = 0; i < 2; i++) {
        await page.click("#settings-btn");
        await page.click("#dash-delete");
        await page.waitForSelector("#confirm-dlg[open]");
        if (i === 0) await shot(page, `${tag}-15-delete-confirm`);
        await Promise.all([page.waitForNavigation(), page.click("#confirm-ok")]);
      }
      const names = (await api(owner, "GET", "/dashboards")).json.map((x) => x.name);
      assert.deepEqual(names, [`Main ${tag}`]);
      await page.close();
    });
  }

  let token = "";
  for (const [w, h, tag] of [[1440, 900, "desktop"], [390, 844, "phone"]]) {
    await step(`${tag}: share links: create, copy, list with time`, async () => {
      const page = await newPage(w, h, owner.key);
      await page.goto(base + dash);
      await page.click("#share-btn");
      await page.waitForSelector("#share-list[data-loaded='1']");
      const before = (await page.$$("#share-list li")).length;
      await page.click("#share-create");
      await page.waitForFunction((k) => document.querySelectorAll("#share-list li").length === k, {}, before + 1);
      await dialogFits(page, "share-dlg");
      await page.click("#share-list li button");
      await waitText(page, "#share-list li button", /^Copied$/);
      assert.match(await text(page, "#share-list li .hint"), /^Created /);
      await shot(page, `${tag}-16-share`);
      token = (await page.$eval("#share-list li input", (e) => e.value)).split("/p/")[1];
      assert.match(token, /^[A-Za-z0-9]{16}$/);
      // A second link, revoked on its own with two clicks; the first stays.
      const links = () => page.$$eval("#share-list li input", (es) => es.map((e) => e.value.split("/p/")[1]));
      const had = await links();
      await page.click("#share-create");
      await page.waitForFunction((k) => document.querySelectorAll("#share-list li").length === k, {}, had.length + 1);
      const extra = (await links()).find((t) => !had.includes(t));
      const revokeSel = `#share-list li:nth-child(${(await links()).indexOf(extra) + 1}) .btn.danger`;
      await page.click(revokeSel);
      await waitText(page, revokeSel, /Revoke now/);
      await shot(page, `${tag}-16b-revoke-one`);
      await page.click(revokeSel);
      await page.waitForFunction((k) => document.querySelectorAll("#share-list li").length === k, {}, had.length);
      assert.deepEqual((await links()).sort(), [...had].sort());
      assert.equal((await fetch(`${base}/p/${extra}`)).status, 404);
      assert.equal((await fetch(`${base}/p/${token}`)).status, 200);
      await page.close();
    });
  }

  await step("the shared page names no namespace and embeds cards through the token", async () => {
    const page = await newPage(1440, 900);
    const res = await page.goto(`${base}/p/${token}`);
    const html = await res.text();
    assert.ok(!html.includes(owner.ns), "the shared page names the namespace");
    const srcs = await page.$$eval("iframe", (fs) => fs.map((f) => f.getAttribute("src")));
    assert.ok(srcs.length > 0 && srcs.every((s) => s.startsWith(`/p/${token}/c/`)), srcs.join(" "));
    await waitFrames(page);
    await shot(page, "desktop-17-shared");
    await axe(page, "shared page");
    // A card that is not on the shared dashboard is not served.
    const other = (await api(owner, "POST", "/cards", { type: "clock", title: "hidden" })).json;
    assert.equal((await fetch(`${base}/p/${token}/c/${other.id}`)).status, 404);
    assert.equal((await fetch(`${base}${srcs[0]}`)).status, 200);
    // Revoked in the page: page and cards stop working.
    const ownerPage = await newPage(1440, 900, owner.key);
    await ownerPage.goto(base + dash);
    await ownerPage.click("#share-btn");
    await ownerPage.waitForSelector("#share-list[data-loaded='1'] li");
    await ownerPage.click("#share-revoke");
    await ownerPage.waitForSelector("#confirm-dlg[open]");
    await ownerPage.click("#confirm-ok");
    await waitText(ownerPage, "#toast", /revoked/);
    assert.equal((await fetch(`${base}/p/${token}`)).status, 404);
    assert.equal((await fetch(`${base}${srcs[0]}`)).status, 404);
    await page.close(); await ownerPage.close();
  });

  for (const [w, h, tag] of [[1440, 900, "desktop"], [390, 844, "phone"]]) {
    await step(`${tag}: account details and key replacement`, async () => {
      const page = await newPage(w, h, owner.key);
      await page.goto(base + dash);
      await page.click("#account-btn");
      const mask = await text(page, "#key-mask");
      assert.equal(mask, `${owner.key.slice(0, 4)}\u2022\u2022\u2022\u2022${owner.key.slice(-4)}`);
      assert.ok(!(await page.content()).includes(owner.key), "the page holds the whole key");
      assert.match(await text(page, "#use-dash"), /of 3/);
      await dialogFits(page, "account-dlg");
      await shot(page, `${tag}-18-account`);
      await page.click("#regen-btn");
      await page.waitForSelector("#confirm-dlg[open]");
      await page.click("#confirm-ok");
      await page.waitForSelector("#newkey-box:not([hidden])");
      const newKey = await text(page, "#newkey");
      assert.match(newKey, /^[A-Za-z0-9]{32}$/);
      await shot(page, `${tag}-19-new-key`);
      assert.equal((await api(owner, "GET", "/account")).status, 401, "the old key still works");
      owner.key = newKey;
      assert.equal((await api(owner, "GET", "/account")).status, 200);
      // The browser's cookie holds the new key: an edit still works.
      await page.click("#account-dlg [data-close]");
      await page.click("#settings-btn");
      await page.click("#dash-submit");
      await page.waitForFunction(() => !document.getElementById("dash-dlg").open);
      await page.close();
    });
  }

  await step("desktop: export downloads the document; import refuses in words, then creates and opens the dashboard", async () => {
    const page = await newPage(1440, 900, owner.key);
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "quorvin-downloads-"));
    const cdp = await page.createCDPSession();
    await cdp.send("Page.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await api(owner, "PUT", "/dashboards/1", { name: "Ops: main/edge" });
    await page.goto(base + dash);
    await page.click("#settings-btn");
    await page.click("#dash-export");
    await waitText(page, "#toast", /Exported as/);
    const file = path.join(downloads, "Ops- main-edge.json");
    for (let i = 0; i < 50 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(fs.readdirSync(downloads), ["Ops- main-edge.json"], "the download is named after the dashboard");
    const exported = fs.readFileSync(file, "utf8");
    assert.equal(exported, await (await fetch(`${base}/api/${owner.ns}/dashboards/1/export`)).text());
    await page.click("#dash-dlg [data-close]");

    const count = async () => (await api(owner, "GET", "/dashboards")).json.length;
    const before = await count();
    const doc = JSON.parse(exported);
    const tooMany = { ...doc, cards: Array.from({ length: 17 }, (_, i) => ({ ...doc.cards[0], position: i })) };
    const big = path.join(downloads, "big.json");
    fs.writeFileSync(big, JSON.stringify({ ...doc, padding: "x".repeat(1100000) }));
    // Each refusal shows in the import dialog in plain words and writes nothing.
    for (const [what, input, pattern] of [
      ["another version", JSON.stringify({ ...doc, version: 2 }), /version 2, and this server reads only version 1/],
      ["an unknown card type", JSON.stringify({ ...doc, cards: [{ ...doc.cards[0], type: "hologram" }] }), /Card 1 of the document has the type .hologram./],
      ["more cards than the plan places", JSON.stringify(tooMany), /holds 17 cards, but your plan places at most 16/],
      ["not JSON", "{\"format\": ", /not valid JSON/],
      ["a file over 1 MiB", big, /larger than 1 MiB/],
    ]) {
      await page.click("#settings-btn");
      await page.click("#dash-import");
      await page.waitForSelector("#import-dlg[open]");
      if (input === big) await (await page.$("#import-file")).uploadFile(big);
      else {
        await page.$eval("#import-text", (e, v) => { e.value = v; }, input);
        await page.click("#import-submit");
      }
      await waitText(page, "#import-error", pattern);
      if (what === "another version") {
        await dialogFits(page, "import-dlg");
        await shot(page, "desktop-19b-import-refused");
        await axe(page, "import dialog");
      }
      assert.equal(await count(), before, `${what}: a dashboard was written`);
      await page.click("#import-dlg [data-close]");
    }

    // The exported file itself, picked in the dialog: busy while the request
    // runs, then the new dashboard opens.
    await page.click("#settings-btn");
    await page.click("#dash-import");
    await (await page.$("#import-file")).uploadFile(file);
    await page.waitForFunction(() => document.getElementById("import-text").value.length > 0);
    await page.setRequestInterception(true);
    let release = null;
    const held = new Promise((resolve) => {
      page.on("request", (req) => {
        if (req.isInterceptResolutionHandled()) return;
        if (req.method() === "POST" && req.url().endsWith("/dashboards/import")) { release = () => req.continue(); resolve(); }
        else req.continue();
      });
    });
    await page.click("#import-submit");
    await held;
    assert.deepEqual(await page.$eval("#import-submit", (b) => [b.getAttribute("aria-busy"), b.disabled, b.textContent]), ["true", true, "Importing\u2026"]);
    await shot(page, "desktop-19c-importing");
    await Promise.all([page.waitForNavigation(), release()]);
    const created = (await api(owner, "GET", "/dashboards")).json.find((x) => x.id !== 1 && x.name === "Ops: main/edge");
    assert.ok(created, "the imported dashboard exists");
    assert.ok(page.url().endsWith(`/d/${owner.ns}/${created.id}`), page.url());
    assert.equal(await text(page, "#dash-title"), "Ops: main/edge");
    assert.equal(await page.$$eval(".card", (cs) => cs.length), doc.cards.length);
    // Same settings, cards, data and layout (the sample cards' data comes back with its keys sorted).
    assert.deepEqual(await (await fetch(`${base}/api/${owner.ns}/dashboards/${created.id}/export`)).json(), doc);
    await shot(page, "desktop-19d-imported");
    await api(owner, "DELETE", `/dashboards/${created.id}`);
    fs.rmSync(downloads, { recursive: true, force: true });
    await page.close();
  });

  await step("phone: the import dialog fits and names a refusal", async () => {
    const page = await newPage(390, 844, owner.key);
    await page.goto(base + dash);
    await page.click("#settings-btn");
    await dialogFits(page, "dash-dlg");
    await page.click("#dash-import");
    await page.$eval("#import-text", (e) => { e.value = '{"format":"something-else","version":1}'; });
    await page.click("#import-submit");
    await waitText(page, "#import-error", /not a Quorvin dashboard export/);
    await dialogFits(page, "import-dlg");
    await shot(page, "phone-19b-import-refused");
    await page.close();
  });

  await step("the picker follows the signed-in account's role", async () => {
    const page = await newPage(1440, 900, admin.key);
    await page.goto(base + dash);
    const types = await page.$$eval("#card-type option", (os) => os.map((o) => o.value));
    assert.ok(types.includes("admin-metric"), "an administrator sees the admin- types");
    assert.equal(await page.$("#regen-btn"), null, "an administrator cannot replace another account's key here");
    const own = await newPage(1440, 900, owner.key);
    await own.goto(base + dash);
    assert.ok(!(await own.$$eval("#card-type option", (os) => os.map((o) => o.value))).includes("admin-metric"));
    await page.close(); await own.close();
  });

  await step("display mode hides the chrome and rotates", async () => {
    await api(owner, "POST", "/dashboards", { name: "Wall" });
    const page = await newPage(1440, 900, owner.key);
    await page.goto(`${base}${dash}?display=1&rotate=10`);
    assert.equal(await page.$("header.top"), null);
    assert.equal(await page.$(".card .bar"), null);
    await waitFrames(page);
    await shot(page, "desktop-20-display");
    await axe(page, "display mode");
    const html = await page.content();
    assert.match(html, /display=1&amp;rotate=10|display=1\\u0026rotate=10/);
    await page.close();
  });

  await step("every card type renders readable and accessible", async () => {
    const types = (await api(owner, "GET", "/card-types")).json;
    const { json: d } = await api(admin, "POST", "/dashboards", { name: "All types" });
    const long = { label: "A rather long label that does not fit", value: "1,234,567,890,123.45", change: "+12.5%" };
    for (const t of types.types) {
      const data = JSON.parse(types.defaults[t]);
      if (t === "metric") Object.assign(data, long);
      if (t === "event-list") data.items = Array.from({ length: 10 }, (_, i) => ({ color: "#38bdf8", text: `Event number ${i + 1} with a long text`, time: `${i}m ago` }));
      if (t === "embed") data.url = "not a url";
      const r = await api(admin, "POST", "/cards", { type: t, title: t, data_json: data, dashboard_id: d.id, size: t === "line-chart" ? "2x1" : "1x1" });
      assert.equal(r.status, 201, `${t}: ${JSON.stringify(r.json)}`);
    }
    const page = await newPage(1440, 900, admin.key);
    await page.goto(`${base}/d/${admin.ns}/${d.id}`);
    await waitFrames(page);
    await shot(page, "desktop-21-all-types");
    await axe(page, "all card types");
    // Every card frame, admin-* statistic cards included, shows no text below 11px.
    const smallText = async (p) => {
      const small = [];
      for (const f of p.frames()) {
        if (!f.url().includes("/c/")) continue;
        small.push(...await f.evaluate(() => Array.from(document.querySelectorAll("body *")).filter((e) =>
          e.childNodes.length && Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim()) &&
          e.offsetWidth && parseFloat(getComputedStyle(e).fontSize) < 11).map((e) => `${location.pathname} ${e.tagName}.${e.className} ${getComputedStyle(e).fontSize}`)));
      }
      return small;
    };
    assert.deepEqual(await smallText(page), [], "desktop: text below 11px");
    const phone = await newPage(390, 844, admin.key);
    await phone.goto(`${base}/d/${admin.ns}/${d.id}`);
    await waitFrames(phone);
    await shot(phone, "phone-21-all-types");
    assert.deepEqual(await smallText(phone), [], "phone: text below 11px");
    await phone.close(); await page.close();
  });

  await step("other pages pass axe", async () => {
    const page = await newPage(1440, 900);
    for (const [p, name, status] of [["/docs", "docs", 200], ["/register", "register", 200], ["/terms", "terms", 200],
      ["/privacy", "privacy", 200], ["/d/nosuchnamespace", "error", 404]]) {
      const res = await page.goto(base + p);
      assert.equal(res.status(), status, p);
      await shot(page, `desktop-22-${name}`);
      await axe(page, p);
    }
    await page.close();
  });
} finally {
  await cleanup();
}
if (failures.length) {
  console.log(`\n${failures.length} failure(s):\n  ${failures.join("\n  ")}`);
  process.exit(1);
}
console.log(`all browser checks passed; screenshots in ${shots}`);
