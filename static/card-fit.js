// The card helper script of every card document. Makes a card's content fit
// its frame: big values shrink until they fit (and wrap when even the
// smallest readable size is too wide), and lists that do not fit end with a
// "+N more" line instead of being cut. Below: live updates.
(function () {
  "use strict";
  var MIN = 11; // px: the smallest text a card shows

  function fitValue(el) {
    el.style.fontSize = "";
    el.style.whiteSpace = "";
    el.style.overflowWrap = "";
    var size = parseFloat(getComputedStyle(el).fontSize);
    var guard = 60;
    while (el.scrollWidth > el.clientWidth + 1 && size > MIN && guard-- > 0) {
      size = Math.max(MIN, size * 0.92);
      el.style.fontSize = size + "px";
    }
    if (el.scrollWidth > el.clientWidth + 1) {
      el.style.whiteSpace = "normal";
      el.style.overflowWrap = "anywhere";
    }
  }

  function fitList(list) {
    var items = Array.prototype.filter.call(list.children, function (c) { return !c.classList.contains("more"); });
    var old = list.querySelector(":scope > .more");
    if (old) old.remove();
    items.forEach(function (c) { c.hidden = false; });
    var bottom = list.getBoundingClientRect().bottom;
    var last = items[items.length - 1];
    if (!last || last.getBoundingClientRect().bottom <= bottom + 1) return;
    var more = document.createElement(list.tagName === "UL" || list.tagName === "OL" ? "li" : "div");
    more.className = "more";
    more.style.cssText = "list-style:none;color:#cbd5e1;font-size:max(11px,.85em);font-weight:600;padding-top:.25em;flex:none";
    list.appendChild(more);
    var hidden = 0;
    for (var i = items.length - 1; i >= 0; i--) {
      items[i].hidden = true;
      hidden++;
      more.textContent = "+" + hidden + " more";
      if (more.getBoundingClientRect().bottom <= bottom + 1) break;
    }
    more.textContent = "+" + hidden + " more";
  }

  function fit() {
    Array.prototype.forEach.call(document.querySelectorAll(".value, .val, .temp"), fitValue);
    Array.prototype.forEach.call(document.querySelectorAll("ul.rows, .grid[data-list]"), fitList);
  }
  var timer = null;
  window.addEventListener("resize", function () { clearTimeout(timer); timer = setTimeout(fit, 60); });
  if (document.readyState === "complete") fit(); else window.addEventListener("load", fit);
})();

// Live updates of a card document. In a dashboard's frame the page hands
// over each fresh rendering through window.quorvinApply; a card page on its
// own follows its own event stream. The card's timed reload is stopped
// while the stream is open and comes back when the stream stays down.
(function () {
  "use strict";
  // The card data a card document carries in its "var D = {...};" script.
  function dataOf(doc) {
    var scripts = doc.querySelectorAll("script:not([src])");
    for (var i = 0; i < scripts.length; i++) {
      var t = scripts[i].textContent.trim();
      if (t.indexOf("var D = ") === 0 && t.charAt(t.length - 1) === ";") {
        try { return JSON.parse(t.slice(8, -1)); } catch (e) { return undefined; }
      }
    }
    return undefined;
  }

  // The notices the server adds outside the card's own markup (the "stale
  // since" badge) follow the fresh rendering: old ones go, new ones come.
  function syncNotices(next) {
    Array.prototype.forEach.call(document.querySelectorAll(".quorvin-stale"), function (n) { n.remove(); });
    Array.prototype.forEach.call(next.querySelectorAll(".quorvin-stale"), function (n) {
      document.body.appendChild(document.importNode(n, true));
    });
  }

  // Puts a fresh rendering of this card in place without reloading: through
  // the card's own quorvinLive.update when it takes the new data, else by
  // replacing <main> and running its scripts again. False when it cannot.
  window.quorvinApply = function (html) {
    var next = new DOMParser().parseFromString(html, "text/html");
    var data = dataOf(next), hook = window.quorvinLive;
    if (hook && typeof hook.update === "function" && data !== undefined) {
      var done = false;
      try { done = hook.update(data, next) === true; } catch (e) { done = false; }
      if (done) { document.title = next.title; syncNotices(next); return true; }
    }
    var oldMain = document.querySelector("main"), newMain = next.querySelector("main");
    if (!oldMain || !newMain) return false;
    var fresh = document.importNode(newMain, true);
    // Scripts of a parsed copy never run; fresh ones run once inserted.
    Array.prototype.forEach.call(fresh.querySelectorAll("script"), function (old) {
      var s = document.createElement("script");
      Array.prototype.forEach.call(old.attributes, function (a) { s.setAttribute(a.name, a.value); });
      s.textContent = old.textContent;
      old.parentNode.replaceChild(s, old);
    });
    document.title = next.title;
    oldMain.parentNode.replaceChild(fresh, oldMain);
    syncNotices(next);
    window.dispatchEvent(new Event("resize"));
    return true;
  };

  if (window.top !== window || !window.EventSource || !window.fetch) return;
  // A card page on its own: /c/{namespace}/{id} or /p/{token}/c/{id}.
  var own = /^\/c\/[^/]+\/([^/]+)$/.exec(location.pathname);
  var shared = /^\/p\/([^/]+)\/c\/([^/]+)$/.exec(location.pathname);
  if (!own && !shared) return;
  var id = parseInt(own ? own[1] : shared[2], 10);
  var url = own ? location.pathname + "/events" : "/p/" + shared[1] + "/events";
  var every = 0, reloadTimer = null, downTimer = null;
  var root = document.documentElement;
  function hold() {
    Array.prototype.forEach.call(document.querySelectorAll("meta[http-equiv]"), function (m) {
      if (m.httpEquiv.toLowerCase() !== "refresh") return;
      every = parseInt(m.content, 10) || every;
      m.remove();
      window.stop();
    });
  }
  function refresh() {
    fetch(location.href, { credentials: "same-origin", cache: "no-store" }).then(function (res) {
      if (!res.ok) { location.reload(); return null; }
      return res.text();
    }).then(function (html) {
      if (html !== null && !window.quorvinApply(html)) location.reload();
    }, function () { /* the next event mends it */ });
  }
  // Stopping the timed reload stops every load of the document, so it
  // comes before the stream is opened; while the stream is down the
  // interval is kept by a timer instead.
  var es = null;
  function start() {
    hold();
    es = new EventSource(url);
    es.onopen = onOpen;
    es.onerror = onError;
    es.addEventListener("card", function (ev) { if (mine(ev)) refresh(); });
    es.addEventListener("resync", refresh);
    // Gone: the reload shows why.
    es.addEventListener("card-deleted", function (ev) { if (mine(ev)) { es.close(); location.reload(); } });
    ["share-revoked", "dashboard-deleted"].forEach(function (name) {
      es.addEventListener(name, function () { es.close(); location.reload(); });
    });
  }
  function onOpen() {
    clearTimeout(downTimer);
    clearTimeout(reloadTimer);
    root.dataset.live = "on";
  }
  function onError() {
    root.dataset.live = "off";
    clearTimeout(downTimer);
    // Down for a while: the card reloads itself on its own interval again.
    downTimer = setTimeout(function () {
      if (every > 0) reloadTimer = setTimeout(function () { location.reload(); }, every * 1000);
    }, 10000);
  }
  function mine(ev) { try { return JSON.parse(ev.data).card_id === id; } catch (e) { return false; } }
  if (document.readyState === "complete") start(); else window.addEventListener("load", start);
})();
