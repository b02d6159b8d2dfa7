// Live updates of a dashboard page. Listens to the page's event stream
// (data-events of this script) and applies each change in place: a card
// whose data changed is re-rendered inside its frame (through the card's
// own quorvinLive.update when it has one, so a map keeps its view and a
// playing video keeps playing), and placements, names and styles are
// brought up to date from a fresh copy of the page without reloading it.
// While the stream is open the frames' own timed reloads are stopped; when
// it stays down they are restarted, so the page still refreshes itself.
(function () {
  "use strict";
  var me = document.currentScript;
  var url = me && me.dataset.events;
  if (!url || !window.EventSource || !window.DOMParser || !window.fetch) return;
  var dashboardID = parseInt(me.dataset.dashboard, 10);
  var shared = me.dataset.shared === "true";
  var grid = document.getElementById("grid");
  var root = document.documentElement;
  var FALLBACK_AFTER = 10000; // ms down before the frames reload themselves again
  var es = null, live = false, ended = false, downSince = 0, backoff = 2000;
  var fallbackTimer = null, retryTimer = null, noticeTimer = null;

  // ---- the quiet indicator ----
  var badge = document.createElement("div");
  badge.id = "live-status";
  badge.setAttribute("role", "status");
  badge.hidden = true;
  badge.style.cssText = "position:fixed;right:12px;bottom:12px;z-index:20;font:600 12px/1.4 system-ui,sans-serif;" +
    "color:#a3b1c6;background:rgba(11,18,34,.85);border:1px solid #334155;border-radius:999px;padding:4px 10px;pointer-events:none";
  badge.textContent = "Reconnecting\u2026";
  document.body.appendChild(badge);

  function setLive(on) {
    live = on;
    root.dataset.live = on ? "on" : "off";
    clearTimeout(noticeTimer);
    clearTimeout(fallbackTimer);
    if (on) {
      badge.hidden = true;
      eachFrame(function (f) { mend(f); hold(f); });
      return;
    }
    if (!downSince) downSince = Date.now();
    noticeTimer = setTimeout(function () { if (!live && !ended) badge.hidden = false; }, 1500);
    fallbackTimer = setTimeout(function () { if (!live) eachFrame(release); }, FALLBACK_AFTER);
  }

  // ---- frames ----
  function cardsInGrid() { return grid ? Array.prototype.slice.call(grid.querySelectorAll(":scope > .card")) : []; }
  function eachFrame(fn) { cardsInGrid().forEach(function (li) { var f = li.querySelector("iframe"); if (f) fn(f); }); }
  function loadedDoc(f) {
    try {
      var d = f.contentDocument;
      return d && d.readyState === "complete" && d.URL !== "about:blank" && d.body ? d : null;
    } catch (e) { return null; }
  }
  // Stops the frame's timed reload (noting its interval): the stream keeps
  // it current.
  function hold(f) {
    var d = loadedDoc(f);
    clearTimeout(f.quorvinReload);
    if (!d || f.dataset.held === "1") return;
    Array.prototype.forEach.call(d.querySelectorAll("meta[http-equiv]"), function (m) {
      if (m.httpEquiv.toLowerCase() !== "refresh") return;
      f.dataset.every = parseInt(m.content, 10) || 0;
      m.remove();
      try { f.contentWindow.stop(); } catch (e) { /* gone */ }
    });
    f.dataset.held = "1";
  }
  // The stream stays down: the frame reloads on its own interval again.
  function release(f) {
    var every = parseInt(f.dataset.every || "0", 10);
    if (f.dataset.held !== "1" || every <= 0) return;
    clearTimeout(f.quorvinReload);
    f.quorvinReload = setTimeout(function () { delete f.dataset.held; f.src = f.getAttribute("src"); }, every * 1000);
  }
  // Back online: a frame that shows the browser's error page (the server was
  // away when it reloaded) loads again.
  function mend(f) {
    var blocked = false;
    try { blocked = f.contentDocument === null; } catch (e) { blocked = true; }
    if (blocked) f.src = f.getAttribute("src");
  }
  if (grid) {
    // load does not bubble; a capturing listener sees every frame's.
    grid.addEventListener("load", function (ev) {
      var f = ev.target;
      if (f.tagName !== "IFRAME") return;
      delete f.dataset.held;
      if (live) hold(f);
    }, true);
  }

  // Puts a fresh rendering of the card into its frame without reloading it
  // (the card document's own quorvinApply, from its helper script).
  function applyCard(f, html) {
    var w = loadedDoc(f) ? f.contentWindow : null;
    if (!w) return;
    var done = false;
    try { done = typeof w.quorvinApply === "function" && w.quorvinApply(html) === true; } catch (e) { done = false; }
    if (!done) f.src = f.getAttribute("src");
  }

  function refreshCard(li) {
    var f = li && li.querySelector("iframe");
    if (!f || !loadedDoc(f)) return; // a frame not shown yet loads the new data itself
    fetch(f.getAttribute("src"), { credentials: "same-origin", cache: "no-store" }).then(function (res) {
      if (!res.ok) throw new Error(String(res.status));
      return res.text();
    }).then(function (html) { applyCard(f, html); }, function () { /* the next event or reload mends it */ });
  }
  function cardLi(id) { return grid ? grid.querySelector(':scope > .card[data-card="' + String(id) + '"]') : null; }

  // ---- the page around the cards ----
  var syncing = false, syncAgain = false, syncTimer = null;
  // The editor's own writes (none on a read-only or shared page).
  function ownWrites() { return window.quorvinWrites ? window.quorvinWrites() : { inFlight: 0, started: 0 }; }
  function resync() {
    if (ended) return;
    if (syncing) { syncAgain = true; return; }
    var own = ownWrites();
    if (own.inFlight > 0) {
      // Our own change is under way: look once it has landed.
      clearTimeout(syncTimer);
      syncTimer = setTimeout(resync, 150);
      return;
    }
    syncing = true;
    fetch(location.pathname + location.search, { credentials: "same-origin", cache: "no-store" }).then(function (res) {
      if (res.status === 404) { gone(shared ? "revoked" : "deleted"); return null; }
      if (!res.ok) throw new Error(String(res.status));
      return res.text();
    }).then(function (html) {
      var now = ownWrites();
      if (now.started !== own.started || now.inFlight > 0) { syncAgain = true; return; }
      if (html) reconcile(new DOMParser().parseFromString(html, "text/html"));
    }).catch(function () { /* kept as it is until the next event */ }).then(function () {
      syncing = false;
      if (syncAgain) { syncAgain = false; resync(); }
    });
  }

  function replaceFrom(next, selector) {
    var mine = document.querySelector(selector), theirs = next.querySelector(selector);
    if (mine && theirs) mine.replaceWith(document.importNode(theirs, true));
  }

  function reconcile(next) {
    document.title = next.title;
    var title = document.getElementById("dash-title"), newTitle = next.getElementById("dash-title");
    if (title && newTitle) title.textContent = newTitle.textContent.trim() ? newTitle.textContent : "Untitled";
    if (next.body.dataset.theme) document.body.dataset.theme = next.body.dataset.theme;
    replaceFrom(next, "#refresh-badge");
    var nav = document.querySelector("nav.dashes"), newNav = next.querySelector("nav.dashes");
    if (nav && newNav) {
      Array.prototype.forEach.call(nav.querySelectorAll(":scope > a"), function (a) { a.remove(); });
      var before = nav.firstElementChild;
      Array.prototype.forEach.call(newNav.querySelectorAll(":scope > a"), function (a) {
        nav.insertBefore(document.importNode(a, true), before);
      });
    }
    var newGrid = next.getElementById("grid");
    if (!grid || !newGrid) return;
    var wanted = Array.prototype.slice.call(newGrid.querySelectorAll(":scope > .card"));
    var keep = {};
    wanted.forEach(function (n) { keep[n.dataset.card] = true; });
    cardsInGrid().forEach(function (li) { if (!keep[li.dataset.card]) li.remove(); });
    var added = [];
    wanted.forEach(function (n, i) {
      var li = cardLi(n.dataset.card);
      if (!li) {
        li = document.importNode(n, true);
        added.push(li);
      } else {
        updateCard(li, n);
      }
      var at = grid.children[i];
      if (at !== li) grid.insertBefore(li, at || null);
    });
    grid.hidden = wanted.length === 0;
    var empty = document.getElementById("empty");
    if (empty) empty.hidden = wanted.length !== 0;
    var editor = window.quorvinEditor;
    if (editor) {
      added.forEach(function (li) { editor.wire(li); });
      editor.changed();
    }
  }

  // Brings a shown card's place, size, name and tags up to date; its frame stays.
  function updateCard(li, n) {
    // Size classes from the server; the page's own marks (fresh, dragging) stay.
    var mine = li.className.split(/\s+/).filter(function (c) { return c && c.indexOf("span-") < 0; });
    var sizes = n.className.split(/\s+/).filter(function (c) { return c.indexOf("span-") >= 0; });
    li.className = mine.concat(sizes).join(" ");
    ["size", "position", "rows", "type"].forEach(function (k) {
      if (n.dataset[k] !== undefined) li.dataset[k] = n.dataset[k];
    });
    var name = li.querySelector(".bar .name"), newName = n.querySelector(".bar .name");
    if (name && newName) name.textContent = newName.textContent;
    var size = li.querySelector("select.size");
    if (size && !size.disabled) size.value = li.dataset.size;
    var f = li.querySelector("iframe"), nf = n.querySelector("iframe");
    if (f && nf) f.title = nf.title;
    var tags = li.querySelector(".tags"), newTags = n.querySelector(".tags");
    if (tags) tags.remove();
    if (newTags) li.appendChild(document.importNode(newTags, true));
  }

  function gone(why) {
    ended = true;
    if (es) es.close();
    clearTimeout(retryTimer);
    badge.hidden = true;
    root.dataset.live = "ended";
    var note = document.createElement("div");
    note.id = "live-ended";
    note.setAttribute("role", "alert");
    note.className = "notice";
    note.style.cssText = "margin:12px 0;padding:12px 16px;border:1px solid #7f1d1d;border-radius:12px;background:#1f0b0f;color:#fecaca;font-weight:600";
    note.textContent = why === "revoked" ? "This shared link has been revoked. The dashboard is no longer shared."
                                          : "This dashboard has been deleted.";
    var main = document.getElementById("main");
    if (main) main.insertBefore(note, main.firstChild); else document.body.insertBefore(note, document.body.firstChild);
    eachFrame(function (f) { delete f.dataset.held; });
  }

  // ---- the stream ----
  function payload(ev) {
    try { return JSON.parse(ev.data) || {}; } catch (e) { return {}; }
  }
  function onDashboard(d) { return Array.isArray(d.dashboards) && d.dashboards.indexOf(dashboardID) >= 0; }
  var handlers = {
    "card": function (d) { var li = cardLi(d.card_id); if (li) { refreshCard(li); resync(); } },
    "card-created": function (d) { if (onDashboard(d)) resync(); },
    "card-deleted": function (d) { if (cardLi(d.card_id)) resync(); },
    "layout": function (d) { if (d.dashboard_id === dashboardID) resync(); },
    "dashboard": function () { resync(); },
    "dashboards": function () { if (!shared) resync(); },
    "dashboard-deleted": function (d) { if (d.dashboard_id === dashboardID) gone("deleted"); else resync(); },
    "share-revoked": function () { if (shared) gone("revoked"); },
    "resync": function () { resync(); cardsInGrid().forEach(refreshCard); }
  };

  function connect() {
    if (ended) return;
    var reopened = downSince !== 0;
    es = new EventSource(url);
    es.onopen = function () {
      backoff = 2000;
      if (reopened) { resync(); cardsInGrid().forEach(refreshCard); }
      reopened = false;
      downSince = 0;
      setLive(true);
    };
    es.onerror = function () {
      if (ended) return;
      if (live || !downSince) setLive(false);
      reopened = true;
      // The browser retries by itself unless the answer was refused.
      if (es.readyState === EventSource.CLOSED) {
        clearTimeout(retryTimer);
        retryTimer = setTimeout(connect, backoff);
        backoff = Math.min(backoff * 2, 60000);
      }
    };
    Object.keys(handlers).forEach(function (name) {
      es.addEventListener(name, function (ev) { if (!ended) handlers[name](payload(ev)); });
    });
  }
  root.dataset.live = "off";
  connect();
})();
