(function () {
  "use strict";
  var DATA = JSON.parse(document.getElementById("varbo-data").textContent);
  var ROW = 18, MIN_WIDTH = 0.5, MAX_ROWS = 400, CONTEXT = 4, TABLE_ROWS = 300;
  var $ = function (id) { return document.getElementById(id); };
  var flame = $("flame"), timeline = $("timeline"), tip = $("tip");
  var state = { view: null, zoom: -1, match: null, drawn: [], lines: [], sort: "self", asc: false };

  // ---- numbers -----------------------------------------------------------
  function three(v) {
    var a = Math.abs(v);
    return a >= 99.95 ? v.toFixed(0) : a >= 9.995 ? v.toFixed(1) : v.toFixed(2);
  }
  function fmtTime(s) {
    var a = Math.abs(s);
    if (a === 0) return "0 s";
    if (a >= 0.9995) return three(s) + " s";
    if (a >= 0.9995e-3) return three(s * 1e3) + " ms";
    if (a >= 0.9995e-6) return three(s * 1e6) + " \u00b5s";
    return three(s * 1e9) + " ns";
  }
  function pct(f) { return (f * 100).toFixed(f < 0.1 ? 2 : 1) + "%"; }
  function fmtInt(n) { return n.toLocaleString("en-US"); }
  function esc(t) {
    return String(t).replace(/[&<>"]/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c];
    });
  }

  // ---- one thread's call paths laid out ----------------------------------
  function prepare(v) {
    var n = v.parent.length, depth = new Int32Array(n), x = new Float64Array(n);
    var used = new Float64Array(n), end = new Int32Array(n), deepest = new Int32Array(n);
    var top = 0, i, p;
    for (i = 0; i < n; i++) {
      p = v.parent[i];
      if (p < 0) { x[i] = top; top += v.total[i]; depth[i] = 0; }
      else { x[i] = x[p] + used[p]; used[p] += v.total[i]; depth[i] = depth[p] + 1; }
    }
    for (i = n - 1; i >= 0; i--) {  // children come after their parent: a reverse pass
      if (end[i] === 0) { end[i] = i + 1; deepest[i] = depth[i]; }
      p = v.parent[i];
      if (p >= 0) {
        if (end[i] > end[p]) end[p] = end[i];
        if (deepest[i] > deepest[p]) deepest[p] = deepest[i];
      }
    }
    var cum = {};
    v.functions.forEach(function (f) { cum[f[0]] = f; });
    v.layout = { n: n, depth: depth, x: x, end: end, deepest: deepest, width: top, byFunc: cum };
    v.toSeconds = v.seconds;
    return v;
  }

  // ---- colours -----------------------------------------------------------
  var colours = {};
  function colourOf(name) {
    var c = colours[name];
    if (c) return c;
    if (name === "(other)") return (colours[name] = "#c9ccd3");
    var h = 2166136261;
    for (var k = 0; k < name.length; k++) { h ^= name.charCodeAt(k); h = Math.imul(h, 16777619); }
    h >>>= 0;
    var hue = 8 + (h % 44), sat = 72 + ((h >>> 8) % 18), light = 56 + ((h >>> 16) % 12);
    return (colours[name] = "hsl(" + hue + "," + sat + "%," + light + "%)");
  }

  // ---- the flame graph (an icicle: callers above callees) ---------------
  function fitCanvas(canvas, cssWidth, cssHeight) {
    var ratio = window.devicePixelRatio || 1;
    canvas.style.width = cssWidth + "px";
    canvas.style.height = cssHeight + "px";
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    var ctx = canvas.getContext("2d");
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return ctx;
  }

  function drawFlame() {
    var v = state.view, L = v.layout, z = state.zoom;
    var width = Math.max(200, $("flame-box").clientWidth);
    var first = z < 0 ? 0 : z, stop = z < 0 ? L.n : L.end[z];
    var x0 = z < 0 ? 0 : L.x[z], w0 = z < 0 ? L.width : v.total[z];
    var top = z < 0 ? 0 : Math.max(0, L.depth[z] - CONTEXT);
    var deepest = 0;
    if (z < 0) { for (var r = 0; r < L.n; r = L.end[r]) deepest = Math.max(deepest, L.deepest[r]); }
    else deepest = L.deepest[z];
    var rows = Math.min(deepest - top + 1, MAX_ROWS);
    $("depth-note").textContent = deepest - top + 1 > MAX_ROWS ? "Calls go " +
      fmtInt(deepest - top + 1 - MAX_ROWS) + " levels deeper than the " + MAX_ROWS +
      " rows drawn: click a bar in the last rows to go on." : "";
    var ctx = fitCanvas(flame, width, Math.max(rows, 1) * ROW + 1);
    ctx.clearRect(0, 0, width, rows * ROW + 1);
    ctx.font = "12px system-ui, 'DejaVu Sans', sans-serif";
    ctx.textBaseline = "middle";
    var drawn = [], scale = w0 > 0 ? width / w0 : 0;
    function bar(i, px, w, row, faded) {
      var name = v.names[v.func[i]], y = row * ROW;
      var matched = state.match && state.match[v.func[i]];
      ctx.globalAlpha = faded ? 0.55 : 1;
      ctx.fillStyle = state.match ? (matched ? "#c93cc9" : "#dfe1e6") : colourOf(name);
      ctx.fillRect(px, y, Math.max(w - 1, 0.5), ROW - 1);
      if (w > 28) {
        var room = Math.floor((w - 8) / 6.6), label = name;
        if (label.length > room) label = room > 2 ? label.slice(0, room - 1) + "\u2026" : "";
        ctx.fillStyle = matched ? "#fff" : "#1d2330";
        ctx.fillText(label, px + 4, y + ROW / 2);
      }
      ctx.globalAlpha = 1;
      drawn.push({ i: i, x: px, w: w, row: row });
    }
    if (z >= 0) {  // the zoomed frame's callers, as context
      var chain = [], a = v.parent[z];
      while (a >= 0 && L.depth[a] >= top) { chain.push(a); a = v.parent[a]; }
      chain.forEach(function (c) { bar(c, 0, width, L.depth[c] - top, true); });
    }
    var i = first;
    while (i < stop) {
      var w = v.total[i] * scale, row = L.depth[i] - top;
      if (w < MIN_WIDTH || row >= MAX_ROWS) { i = L.end[i]; continue; }
      bar(i, (L.x[i] - x0) * scale, w, row, false);
      i++;
    }
    state.drawn = drawn;
    drawCrumbs();
  }

  function drawCrumbs() {
    var v = state.view, z = state.zoom, parts = [], chain = [];
    for (var a = z; a >= 0; a = v.parent[a]) chain.push(a);
    chain.reverse();
    parts.push('<a data-node="-1">all</a>');
    var skip = chain.length > 8 ? chain.length - 6 : 0;
    chain.forEach(function (c, k) {
      if (skip && k === 1) parts.push('<span class="sep">\u203a</span>\u2026 ' + skip + " more");
      if (skip && k >= 1 && k <= skip) return;
      parts.push('<span class="sep">\u203a</span><a data-node="' + c + '">' +
                 esc(v.names[v.func[c]]) + "</a>");
    });
    $("crumbs").innerHTML = parts.join("");
  }

  function frameAt(ev) {
    var box = flame.getBoundingClientRect(), mx = ev.clientX - box.left, my = ev.clientY - box.top;
    var row = Math.floor(my / ROW), d = state.drawn;
    for (var k = d.length - 1; k >= 0; k--) {
      if (d[k].row === row && mx >= d[k].x && mx < d[k].x + d[k].w) return d[k].i;
    }
    return -1;
  }

  function zoomTo(i) { state.zoom = i; drawFlame(); $("flame-box").scrollTop = 0; }

  // ---- hover details -----------------------------------------------------
  function showTip(ev, html) {
    tip.innerHTML = html;
    tip.hidden = false;
    var x = ev.clientX + 14, y = ev.clientY + 14, w = tip.offsetWidth, h = tip.offsetHeight;
    if (x + w > window.innerWidth - 4) x = Math.max(4, ev.clientX - w - 14);
    if (y + h > window.innerHeight - 4) y = Math.max(4, ev.clientY - h - 14);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
  }
  function rowsHtml(rows) {
    return "<table>" + rows.map(function (r) {
      return "<tr><td>" + r[0] + "</td><td>" + r[1] + "</td></tr>";
    }).join("") + "</table>";
  }
  function frameTip(i) {
    var v = state.view, L = v.layout, s = v.toSeconds, f = L.byFunc[v.func[i]];
    var rows = [["calls", fmtInt(v.calls[i])],
                ["self", fmtTime(v.self[i] * s) + " (" + pct(L.width ? v.self[i] / L.width : 0) + ")"],
                ["cumulative", fmtTime(v.total[i] * s) + " (" + pct(L.width ? v.total[i] / L.width : 0) + ")"]];
    if (state.zoom >= 0) rows.push(["of the zoomed frame", pct(v.total[i] / (v.total[state.zoom] || 1))]);
    if (f) rows.push(["function, all paths", fmtTime(f[3] * s) + " cumulative, " + fmtInt(f[1]) + (f[1] === 1 ? " call" : " calls")]);
    return "<b>" + esc(v.names[v.func[i]]) + "</b>" + rowsHtml(rows);
  }

  // ---- search ------------------------------------------------------------
  function applySearch() {
    var v = state.view, text = $("search").value.trim(), test = null;
    if (text) {
      var m = /^\/(.+)\/$/.exec(text);
      try { test = m ? new RegExp(m[1], "i") : null; } catch (e) { test = null; }
      if (!test) { var low = text.toLowerCase(); test = { test: function (s) { return s.toLowerCase().indexOf(low) >= 0; } }; }
    }
    if (!test) { state.match = null; $("matched").textContent = ""; drawFlame(); return; }
    var match = new Uint8Array(v.names.length);
    v.names.forEach(function (name, k) { match[k] = test.test(name) ? 1 : 0; });
    state.match = match;
    // Time under matching frames, each path counted once (not again below a match).
    var L = v.layout, spent = 0, i = 0;
    while (i < L.n) {
      if (match[v.func[i]]) { spent += v.total[i]; i = L.end[i]; } else i++;
    }
    $("matched").textContent = "matched: " + pct(L.width ? spent / L.width : 0) + " of the time";
    drawFlame();
  }

  // ---- timeline of the top levels ----------------------------------------
  function drawTimeline() {
    var v = state.view, items = v.timeline, width = Math.max(200, $("timeline-box").clientWidth);
    var ctx = fitCanvas(timeline, width, 3 * ROW + 22);
    ctx.clearRect(0, 0, width, 3 * ROW + 22);
    state.lines = [];
    if (!items.length) { $("timeline-note").textContent = "No timeline was recorded for this thread."; return; }
    var t0 = Infinity, t1 = -Infinity;
    items.forEach(function (e) { if (e[2] < t0) t0 = e[2]; if (e[3] > t1) t1 = e[3]; });
    var scale = t1 > t0 ? width / (t1 - t0) : 0, s = v.toSeconds;
    ctx.font = "11px system-ui, 'DejaVu Sans', sans-serif";
    ctx.textBaseline = "middle";
    items.forEach(function (e) {
      var x = (e[2] - t0) * scale, w = Math.max((e[3] - e[2]) * scale, 0.5), y = (e[0] - 1) * ROW;
      var name = v.names[v.func[e[1]]];
      ctx.fillStyle = colourOf(name);
      ctx.fillRect(x, y, Math.max(w - 0.5, 0.5), ROW - 1);
      if (w > 40) {
        ctx.fillStyle = "#1d2330";
        var room = Math.floor((w - 6) / 6);
        ctx.fillText(name.length > room ? name.slice(0, Math.max(room - 1, 0)) + "\u2026" : name, x + 3, y + ROW / 2);
      }
      state.lines.push({ e: e, x: x, w: w });
    });
    ctx.fillStyle = "#5d6678";
    ctx.fillText("0", 2, 3 * ROW + 11);
    var end = fmtTime((t1 - t0) * s);
    ctx.fillText(end, width - ctx.measureText(end).width - 2, 3 * ROW + 11);
    $("timeline-note").textContent = items.length + " calls at depths 1 to 3, from the earliest start;" +
      " hover for details, click to show one in the flame graph.";
  }
  function lineAt(ev) {
    var box = timeline.getBoundingClientRect(), mx = ev.clientX - box.left, my = ev.clientY - box.top;
    var depth = Math.floor(my / ROW) + 1, best = null;
    state.lines.forEach(function (l) {
      if (l.e[0] === depth && mx >= l.x - 1 && mx <= l.x + l.w + 1) best = l;
    });
    return best;
  }

  // ---- the function table ------------------------------------------------
  function tableRows() {
    var v = state.view, s = v.toSeconds, width = v.layout.width;
    return v.functions.map(function (f) {
      return { name: v.names[f[0]], calls: f[1], self: f[2] * s, cum: f[3] * s,
               selfShare: width ? f[2] / width : 0, cumShare: width ? f[3] / width : 0 };
    });
  }
  function drawTable() {
    var rows = tableRows(), key = state.sort, sign = state.asc ? 1 : -1;
    rows.sort(function (a, b) {
      var x = a[key], y = b[key];
      if (x < y) return -sign;
      if (x > y) return sign;
      return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
    });
    state.tableOrder = rows.map(function (r) { return r.name; });
    var shown = rows.slice(0, TABLE_ROWS);
    document.querySelector("#functions tbody").innerHTML = shown.map(function (r) {
      return '<tr data-name="' + esc(r.name) + '"><td class="text">' + esc(r.name) + "</td><td>" +
        fmtInt(r.calls) + "</td><td>" + fmtTime(r.self) + "</td><td>" + pct(r.selfShare) +
        "</td><td>" + fmtTime(r.cum) + "</td><td>" + pct(r.cumShare) + "</td></tr>";
    }).join("");
    document.querySelectorAll("#functions th").forEach(function (th) {
      th.classList.toggle("sorted", th.dataset.key === key);
      th.classList.toggle("asc", th.dataset.key === key && state.asc);
    });
    $("table-note").textContent = (rows.length > TABLE_ROWS ? "The first " + TABLE_ROWS + " of " +
      fmtInt(rows.length) + " functions. " : fmtInt(rows.length) + " functions. ") +
      "Click a heading to sort, a row to find the function in the flame graph. Cumulative time counts a recursive function once.";
  }

  // ---- threads -----------------------------------------------------------
  function show(k) {
    state.view = DATA.views[k].layout ? DATA.views[k] : prepare(DATA.views[k]);
    state.zoom = -1;
    var v = state.view, calls = 0;
    v.functions.forEach(function (f) { calls += f[1]; });
    $("summary").textContent = fmtInt(calls) + " calls, " + fmtTime(v.span * v.toSeconds) +
      " in top-level calls, " + fmtInt(v.parent.length) + " call paths";
    var notes = DATA.note ? [DATA.note] : [];
    if (v.pruned) notes.push(v.pruned);
    $("note").hidden = !notes.length;
    $("note").textContent = notes.join(" ");
    applySearch();
    drawTimeline();
    drawTable();
  }

  // ---- wiring ------------------------------------------------------------
  DATA.views.forEach(function (v, k) {
    var o = document.createElement("option");
    o.value = k;
    o.textContent = v.thread + (v.process ? " \u2014 " + v.process : "");
    $("thread").appendChild(o);
  });
  $("thread").addEventListener("change", function () { show(+this.value); });
  flame.addEventListener("mousemove", function (ev) {
    var i = frameAt(ev);
    flame.style.cursor = i >= 0 ? "pointer" : "default";
    if (i >= 0) showTip(ev, frameTip(i)); else tip.hidden = true;
  });
  flame.addEventListener("mouseleave", function () { tip.hidden = true; });
  flame.addEventListener("click", function (ev) { var i = frameAt(ev); if (i >= 0) zoomTo(i); });
  $("crumbs").addEventListener("click", function (ev) {
    var node = ev.target.getAttribute("data-node");
    if (node !== null) zoomTo(+node);
  });
  $("reset").addEventListener("click", function () { zoomTo(-1); });
  document.addEventListener("keydown", function (ev) {
    if (ev.key === "Escape") { if (document.activeElement === $("search")) { $("search").value = ""; applySearch(); } else zoomTo(-1); }
  });
  $("search").addEventListener("input", applySearch);
  timeline.addEventListener("mousemove", function (ev) {
    var l = lineAt(ev), v = state.view;
    if (!l) { tip.hidden = true; return; }
    showTip(ev, "<b>" + esc(v.names[v.func[l.e[1]]]) + "</b>" + rowsHtml([
      ["depth", l.e[0]], ["duration", fmtTime((l.e[3] - l.e[2]) * v.toSeconds)]]));
  });
  timeline.addEventListener("mouseleave", function () { tip.hidden = true; });
  timeline.addEventListener("click", function (ev) { var l = lineAt(ev); if (l) zoomTo(l.e[1]); });
  document.querySelector("#functions thead").addEventListener("click", function (ev) {
    var key = ev.target.dataset && ev.target.dataset.key;
    if (!key) return;
    if (state.sort === key) state.asc = !state.asc;
    else { state.sort = key; state.asc = key === "name"; }
    drawTable();
  });
  document.querySelector("#functions tbody").addEventListener("click", function (ev) {
    var tr = ev.target.closest("tr");
    if (!tr) return;
    $("search").value = tr.dataset.name;
    applySearch();
    $("flame-section").scrollIntoView();
  });
  var pending = 0;
  window.addEventListener("resize", function () {
    cancelAnimationFrame(pending);
    pending = requestAnimationFrame(function () { drawFlame(); drawTimeline(); });
  });

  // A small read-only hook for tests and scripts.
  window.varboView = {
    visibleFrames: function () {
      var v = state.view;
      if (!v) return [];
      return state.drawn.map(function (d) { return v.names[v.func[d.i]]; });
    },
    frameBox: function (name) {
      var v = state.view, box = flame.getBoundingClientRect();
      for (var k = 0; k < state.drawn.length; k++) {
        var d = state.drawn[k];
        if (v.names[v.func[d.i]] === name && d.w >= 2) {
          return { x: box.left + d.x + d.w / 2, y: box.top + d.row * ROW + ROW / 2, w: d.w };
        }
      }
      return null;
    },
    lineBox: function (name) {
      var v = state.view, box = timeline.getBoundingClientRect();
      for (var k = 0; k < state.lines.length; k++) {
        var l = state.lines[k];
        if (v.names[v.func[l.e[1]]] === name) {
          return { x: box.left + l.x + l.w / 2, y: box.top + (l.e[0] - 1) * ROW + ROW / 2, w: l.w };
        }
      }
      return null;
    },
    zoomed: function () { var v = state.view; return state.zoom < 0 ? null : v.names[v.func[state.zoom]]; },
    matchedFrames: function () {
      var v = state.view;
      if (!state.match) return [];
      return state.drawn.filter(function (d) { return state.match[v.func[d.i]]; })
        .map(function (d) { return v.names[v.func[d.i]]; });
    },
    tableNames: function () { return state.tableOrder.slice(); },
    threads: function () { return DATA.views.map(function (v) { return v.thread; }); },
    thread: function () { return state.view.thread; }
  };
  if (DATA.views.length) show(0);
  else {
    $("summary").textContent = "No calls were recorded.";
    ["flame-section", "timeline-section", "table-section"].forEach(function (id) { $(id).hidden = true; });
  }
})();
