// Makes a card's content fit its frame: big values shrink until they fit
// (and wrap when even the smallest readable size is too wide), and lists
// that do not fit end with a "+N more" line instead of being cut.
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
