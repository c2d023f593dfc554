(function () {
  "use strict";
  var DATA = JSON.parse(document.getElementById("varbo-data").textContent);
  var ROW = 18, MIN_WIDTH = 0.5, MAX_ROWS = 400, CONTEXT = 4, TABLE_ROWS = 300;
  var TASK_ROW = 16, TASK_ROWS_SHOWN = 24, AXIS = 22;
  var $ = function (id) { return document.getElementById(id); };
  var flame = $("flame"), timeline = $("timeline"), tip = $("tip");
  var state = { view: null, shape: null, zoom: -1, imports: false, plumbing: false, match: null, foldMatch: null,
                drawn: [], lines: [], axis: [], sort: "self", asc: false, measure: "wall" };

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
  // "1 call", "2 calls": a count and its noun.
  function count(n, noun) { return fmtInt(n) + " " + noun + (n === 1 ? "" : "s"); }
  function esc(t) {
    return String(t).replace(/[&<>"]/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c];
    });
  }

  // ---- one thread's call paths laid out ----------------------------------
  // A shape is the tree as drawn: the recorded path nodes in pre-order, and
  // when imports are folded, one "[imports]" node per caller that holds the
  // caller's import-machinery callees (whose subtrees, the imported modules'
  // top-level code included, are drawn only when zoomed into it). When a
  // test runner's or an event loop's plumbing is folded, each caller's run
  // of plumbing frames becomes one "[pytest]" (or "[asyncio]", ...) node
  // whose children are the program's own frames first met below it.
  var IMPORTS = "[imports]", FOLDED = -1, RUNNER = -2;
  function childrenOf(v, end, r) {
    var kids = [];
    for (var c = r < 0 ? 0 : r + 1, stop = r < 0 ? v.parent.length : end[r]; c < stop; c = end[c]) kids.push(c);
    return kids;
  }
  function buildShape(v, end, isImport, runnerOf) {
    var node = [], parent = [], total = [], calls = [], fold = [], label = {}, hidden = {};
    var n = v.parent.length, toShape = new Int32Array(n), virtuals = 0, runs = 0;
    function emit(r, up, f) {
      toShape[r] = node.length;
      node.push(r); parent.push(up); total.push(v.total[r]); calls.push(v.calls[r]); fold.push(f);
    }
    function virtual(kind, up, name) {
      var g = node.length;
      virtuals++;
      node.push(kind); parent.push(up); total.push(0); calls.push(0); fold.push(-1);
      label[g] = name;
      return g;
    }
    // Work items: a recorded node, a group of import-machinery callees, or
    // a group of plumbing callees.
    var todo = [{ kids: childrenOf(v, end, -1), up: -1 }];
    function place(item) {
      var plain = [], group = null, run = null;
      item.kids.forEach(function (c) {
        var f = v.func[c];
        if (isImport && isImport[f]) {
          if (!group) { group = { tops: [], up: item.up }; plain.push(group); }
          group.tops.push(c);
        } else if (runnerOf && runnerOf[f]) {
          if (!run) { run = { runs: [], up: item.up }; plain.push(run); }
          run.runs.push(c);
        } else plain.push({ r: c, up: item.up });
      });
      for (var k = plain.length - 1; k >= 0; k--) todo.push(plain[k]);
    }
    while (todo.length) {
      var item = todo.pop();
      if (item.kids) { place(item); continue; }
      if (item.tops) {  // one folded node, then the whole subtrees under it
        var g = virtual(FOLDED, item.up, IMPORTS), sum = 0, callsIn = 0;
        item.tops.forEach(function (c) {
          sum += v.total[c]; callsIn += v.calls[c];
          emit(c, g, g);
          for (var d = c + 1; d < end[c]; d++) emit(d, toShape[v.parent[d]], g);
        });
        total[g] = sum; calls[g] = callsIn;
        continue;
      }
      if (item.runs) {  // one node for the plumbing, its children the frames it leads to
        var h = virtual(RUNNER, item.up, "[" + runnerOf[v.func[item.runs[0]]] + "]");
        var inside = [], exits = [], stack = item.runs.slice().reverse(), t = 0, c2 = 0;
        runs++;
        item.runs.forEach(function (c) { t += v.total[c]; c2 += v.calls[c]; });
        while (stack.length) {
          var c = stack.pop();
          if (!runnerOf[v.func[c]]) { exits.push(c); continue; }
          toShape[c] = h;
          inside.push(c);
          var below = childrenOf(v, end, c);
          for (var b = below.length - 1; b >= 0; b--) stack.push(below[b]);
        }
        total[h] = t; calls[h] = c2; hidden[h] = inside;
        place({ kids: exits, up: h });
        continue;
      }
      emit(item.r, item.up, -1);
      place({ kids: childrenOf(v, end, item.r), up: toShape[item.r] });
    }
    return layout({ n: node.length, node: node, parent: parent, total: total, calls: calls,
                    fold: fold, toShape: toShape, folds: virtuals, runs: runs, label: label,
                    hidden: hidden });
  }
  function layout(S) {
    var n = S.n, depth = new Int32Array(n), x = new Float64Array(n), used = new Float64Array(n);
    var end = new Int32Array(n), deepest = new Int32Array(n), shallow = new Int32Array(n);
    var top = 0, i, p;
    for (i = 0; i < n; i++) {
      p = S.parent[i];
      if (p < 0) { x[i] = top; top += S.total[i]; depth[i] = 0; }
      else { x[i] = x[p] + used[p]; used[p] += S.total[i]; depth[i] = depth[p] + 1; }
    }
    for (i = n - 1; i >= 0; i--) {  // children come after their parent: a reverse pass
      if (end[i] === 0) { end[i] = i + 1; deepest[i] = shallow[i] = depth[i]; }
      p = S.parent[i];
      if (p >= 0) {
        if (end[i] > end[p]) end[p] = end[i];
        if (deepest[i] > deepest[p]) deepest[p] = deepest[i];
        // `shallow`: the depth with folded nodes drawn as leaves
        if (S.fold[i] < 0 && shallow[i] > shallow[p]) shallow[p] = shallow[i];
        else if (shallow[p] < depth[p]) shallow[p] = depth[p];
      }
    }
    S.depth = depth; S.x = x; S.end = end; S.deepest = deepest; S.shallow = shallow; S.width = top;
    return S;
  }
  function prepare(v) {
    var n = v.parent.length, end = new Int32Array(n), i, p;
    for (i = n - 1; i >= 0; i--) {
      if (end[i] === 0) end[i] = i + 1;
      p = v.parent[i];
      if (p >= 0 && end[i] > end[p]) end[p] = end[i];
    }
    var isImport = new Uint8Array(v.names.length), runnerOf = new Array(v.names.length);
    (v.imports || []).forEach(function (k) { isImport[k] = 1; });
    (v.plumbing || []).forEach(function (p) { runnerOf[p[0]] = p[1]; });
    v.rawEnd = end;
    v.isImport = isImport;
    v.runnerOf = runnerOf;
    // Whether a switch has anything to unfold (without laying out a shape for it).
    v.hasImports = v.hasPlumbing = false;
    for (i = 0; i < n; i++) {
      if (isImport[v.func[i]]) v.hasImports = true;
      if (runnerOf[v.func[i]]) v.hasPlumbing = true;
    }
    v.toSeconds = v.seconds;
    v.wall = { total: v.total, self: v.self, functions: v.functions };
    if (v.cpuTotal) v.cpu = { total: v.cpuTotal, self: v.cpuSelf, functions: v.cpuFunctions };
    measureBy(v, state.measure);
    v.kinds = new Uint8Array(v.names.length);
    v.names.forEach(function (name, k) { v.kinds[k] = kindOf(name); });
    if (v.group) v.rowStart = rowStarts(v);
    return v;
  }
  // The times the view is drawn by: wall-clock time, or (when the recording
  // timed it) CPU time. The shapes' order does not depend on them, so a
  // node keeps its index across the switch.
  function measureBy(v, measure) {
    var m = measure === "cpu" && v.cpu ? v.cpu : v.wall;
    if (v.total === m.total && v.shapes) return;
    v.total = m.total; v.self = m.self; v.functions = m.functions;
    var cum = {};
    v.functions.forEach(function (f) { cum[f[0]] = f; });
    v.byFunc = cum;
    v.shapes = {};
  }
  // "self" or "CPU self": what a figure is, by the times shown.
  function timed(word) { return state.view && state.view.total === state.view.cpuTotal ? "CPU " + word : word; }
  // The shape with imports folded or not, and plumbing folded or not.
  function shapeOf(v, imports, plumbing) {
    var key = (imports ? "i" : "") + (plumbing ? "p" : "");
    if (!v.shapes[key]) {
      var S = buildShape(v, v.rawEnd, imports ? v.isImport : null, plumbing ? v.runnerOf : null);
      if (!S.folds) v.shapes[""] = S;  // nothing to fold: the same drawing
      v.shapes[key] = S;
    }
    return v.shapes[key];
  }
  function currentShape(v) { return shapeOf(v, !state.imports, !state.plumbing); }
  function nameOf(v, S, k) { var r = S.node[k]; return r < 0 ? S.label[k] : v.names[v.func[r]]; }
  // A node of one shape as a node of another: a folded node becomes its caller.
  function carry(v, from, to, k) {
    while (k >= 0 && from.node[k] < 0) k = from.parent[k];
    return k < 0 ? -1 : to.toShape[from.node[k]];
  }

  // ---- colours -----------------------------------------------------------
  // Two kinds of frames are not calls of a function: a coroutine's wait
  // ("<await> ...", recorded while it was suspended), and in a thread the
  // time it spent running a task's steps ("<task> ..." or "<coroutine> ...").
  var PLAIN = 0, WAIT = 1, MARKER = 2;
  var WAIT_FILL = "#d5d8de", WAIT_HATCH = "rgba(93, 102, 120, 0.45)";
  var MARKER_FILL = "#e6f4f1", MARKER_EDGE = "#2b8a7e";
  function kindOf(name) {
    if (name.lastIndexOf("<await>", 0) === 0) return WAIT;
    if (name.lastIndexOf("<task> ", 0) === 0 || name.lastIndexOf("<coroutine> ", 0) === 0) return MARKER;
    return PLAIN;
  }
  // The view of the tasks a marker ("<task> app:handle") stands for: the
  // group of the same coroutine in the same process; -1 when there is none.
  function tasksOf(marker) {
    // The group names its coroutine by its qualified name, or with its module.
    var full = marker.slice(marker.indexOf(" ") + 1), bare = full.slice(full.indexOf(":") + 1);
    var process = state.view.process, found = -1;
    for (var k = 0; k < DATA.views.length; k++) {
      var g = DATA.views[k].group;
      if (!g || DATA.views[k].process !== process) continue;
      if (g.coroutine === full) return k;
      if (found < 0 && g.coroutine === bare) found = k;
    }
    return found;
  }
  // Links to the task groups of the thread's markers, the largest first.
  function taskLinks(v) {
    var seen = {}, links = [];
    v.names.forEach(function (name, f) {
      var k = v.kinds[f] === MARKER ? tasksOf(name) : -1;
      if (k >= 0 && !seen[k]) { seen[k] = 1; links.push(k); }
    });
    links.sort(function (a, b) { return a - b; });
    return links.length ? ": " + links.map(function (k) {
      var g = DATA.views[k].group;
      return '<a data-view="' + k + '">' + esc(g.coroutine) + " \u00d7" + fmtInt(g.tasks) + "</a>";
    }).join(", ") : "";
  }
  function frameKind(v, S, k) { var r = S.node[k]; return r < 0 ? PLAIN : v.kinds[v.func[r]]; }
  var hatches = [];
  function hatchOf(ctx) {  // a pattern per canvas context
    for (var k = 0; k < hatches.length; k++) if (hatches[k].ctx === ctx) return hatches[k].pattern;
    var tile = document.createElement("canvas"), t = tile.getContext("2d");
    tile.width = tile.height = 6;
    t.strokeStyle = WAIT_HATCH;
    t.lineWidth = 1.2;
    t.beginPath(); t.moveTo(-1, 7); t.lineTo(7, -1); t.moveTo(5, 7); t.lineTo(7, 5); t.moveTo(-1, 1); t.lineTo(1, -1); t.stroke();
    var pattern = ctx.createPattern(tile, "repeat");
    hatches.push({ ctx: ctx, pattern: pattern });
    return pattern;
  }
  // A bar: waits hatched over their fill, task markers outlined.
  function paintBar(ctx, x, y, w, h, fill, kind) {
    ctx.fillStyle = fill;
    ctx.fillRect(x, y, w, h);
    if (kind === WAIT && w >= 2) {
      ctx.fillStyle = hatchOf(ctx);
      ctx.fillRect(x, y, w, h);
    } else if (kind === MARKER && w >= 3) {
      ctx.strokeStyle = MARKER_EDGE;
      ctx.lineWidth = 1.5;
      ctx.strokeRect(x + 0.75, y + 0.75, w - 1.5, h - 1.5);
    }
  }
  function plainColour(name) {
    var kind = kindOf(name);
    return kind === WAIT ? WAIT_FILL : kind === MARKER ? MARKER_FILL : colourOf(name);
  }
  var colours = {};
  function colourOf(name) {
    var c = colours[name];
    if (c) return c;
    if (name === "(other)") return (colours[name] = "#c9ccd3");
    if (name === IMPORTS) return (colours[name] = "#a9bcd6");
    var h = 2166136261;
    for (var k = 0; k < name.length; k++) { h ^= name.charCodeAt(k); h = Math.imul(h, 16777619); }
    h >>>= 0;
    var hue = 8 + (h % 44), sat = 72 + ((h >>> 8) % 18), light = 56 + ((h >>> 16) % 12);
    return (colours[name] = "hsl(" + hue + "," + sat + "%," + light + "%)");
  }

  // A path's change from a base run (a differential page): red grew, blue
  // shrank, grey stayed; the stronger the change, the deeper the colour.
  function changeColour(c) {
    var a = Math.min(Math.abs(c), 1);
    if (a < 0.05) return "#d5d8de";
    return "hsl(" + (c > 0 ? 2 : 218) + "," + Math.round(45 + 40 * a) + "%," + Math.round(86 - 34 * a) + "%)";
  }
  function barColour(v, S, i, name) {
    if (!v.change) return plainColour(name);
    // A folded group has no change of its own; its own colour would read as one.
    return S.node[i] >= 0 ? changeColour(v.change[S.node[i]]) : "#e4e6ea";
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

  // Zoomed into a folded node, or below one: its frames are drawn.
  function opened(S, z) { return z >= 0 && (S.node[z] === FOLDED || S.fold[z] >= 0); }

  function matched(k) {
    var v = state.view, S = state.shape, r = S.node[k];
    if (!state.match) return false;
    return r >= 0 ? state.match[v.func[r]] === 1 : !!(state.foldMatch && state.foldMatch[k]);
  }

  function drawFlame() {
    var v = state.view, S = state.shape, z = state.zoom;
    var width = Math.max(200, $("flame-box").clientWidth);
    var first = z < 0 ? 0 : z, stop = z < 0 ? S.n : S.end[z];
    var x0 = z < 0 ? 0 : S.x[z], w0 = z < 0 ? S.width : S.total[z];
    var top = z < 0 ? 0 : Math.max(0, S.depth[z] - CONTEXT), open = opened(S, z);
    var deepest = 0;
    if (z < 0) { for (var r = 0; r < S.n; r = S.end[r]) deepest = Math.max(deepest, S.shallow[r]); }
    else deepest = open ? S.deepest[z] : S.shallow[z];
    $("depth-note").textContent = deepest - top + 1 > MAX_ROWS ? "Calls go " +
      fmtInt(deepest - top + 1 - MAX_ROWS) + " levels deeper than the " + MAX_ROWS +
      " rows drawn: click a bar in the last rows to go on." : "";
    // First the bars wide enough to see, then a canvas as tall as they need.
    var bars = [], scale = w0 > 0 ? width / w0 : 0, rows = 1;
    if (z >= 0) {  // the zoomed frame's callers, as context
      for (var a = S.parent[z]; a >= 0 && S.depth[a] >= top; a = S.parent[a]) {
        bars.push({ i: a, x: 0, w: width, row: S.depth[a] - top, faded: true });
      }
    }
    var i = first;
    while (i < stop) {
      var w = S.total[i] * scale, row = S.depth[i] - top;
      if (w < MIN_WIDTH || row >= MAX_ROWS) { i = S.end[i]; continue; }
      bars.push({ i: i, x: (S.x[i] - x0) * scale, w: w, row: row, faded: false });
      if (row >= rows) rows = row + 1;
      i = S.node[i] === FOLDED && !open ? S.end[i] : i + 1;  // a folded node is drawn alone
    }
    var ctx = fitCanvas(flame, width, rows * ROW + 1);
    ctx.clearRect(0, 0, width, rows * ROW + 1);
    ctx.font = "12px system-ui, 'DejaVu Sans', sans-serif";
    ctx.textBaseline = "middle";
    bars.forEach(function (b) {
      var name = nameOf(v, S, b.i), y = b.row * ROW, hit = matched(b.i);
      ctx.globalAlpha = b.faded ? 0.55 : 1;
      paintBar(ctx, b.x, y, Math.max(b.w - 1, 0.5), ROW - 1,
               state.match ? (hit ? "#c93cc9" : "#dfe1e6") : barColour(v, S, b.i, name), frameKind(v, S, b.i));
      if (b.w > 28) {
        var room = Math.floor((b.w - 8) / 6.6), label = name;
        if (label.length > room) label = room > 2 ? label.slice(0, room - 1) + "\u2026" : "";
        ctx.fillStyle = hit ? "#fff" : "#1d2330";
        ctx.fillText(label, b.x + 4, y + ROW / 2);
      }
      ctx.globalAlpha = 1;
    });
    state.drawn = bars;
    tip.hidden = true;  // it described a bar of the drawing before
    $("fold-note").hidden = S.folds === S.runs || open;
    $("runner-note").hidden = !S.runs;
    var waits = v.kinds.indexOf(WAIT) >= 0, markers = v.kinds.indexOf(MARKER) >= 0;
    $("async-note").hidden = !waits && !markers;
    $("wait-legend").hidden = !waits;
    $("marker-legend").hidden = !markers;
    $("task-links").innerHTML = markers ? taskLinks(v) : "";
    drawCrumbs();
  }

  function drawCrumbs() {
    var v = state.view, S = state.shape, z = state.zoom, parts = [], chain = [];
    for (var a = z; a >= 0; a = S.parent[a]) chain.push(a);
    chain.reverse();
    parts.push('<a data-node="-1">all</a>');
    var skip = chain.length > 8 ? chain.length - 6 : 0;
    chain.forEach(function (c, k) {
      if (skip && k === 1) parts.push('<span class="sep">\u203a</span>\u2026 ' + skip + " more");
      if (skip && k >= 1 && k <= skip) return;
      parts.push('<span class="sep">\u203a</span><a data-node="' + c + '">' +
                 esc(nameOf(v, S, c)) + "</a>");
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

  function zoomTo(k) { state.zoom = k; drawFlame(); $("flame-box").scrollTop = 0; }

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
  function frameTip(k) {
    var v = state.view, S = state.shape, s = v.toSeconds, W = S.width, r = S.node[k];
    var share = function (t) { return pct(W ? t / W : 0); };
    var rows;
    if (r === RUNNER) {
      rows = [["calls", fmtInt(S.calls[k]) + " into " + S.label[k].slice(1, -1) + "'s plumbing"],
              [timed("cumulative"), fmtTime(S.total[k] * s) + " (" + share(S.total[k]) + ")"]];
    } else if (r < 0) {
      rows = [["calls", fmtInt(S.calls[k]) + " into the import machinery"],
              [timed("cumulative"), fmtTime(S.total[k] * s) + " (" + share(S.total[k]) + ")"]];
    } else {
      var f = v.byFunc[v.func[r]];
      rows = [["calls", fmtInt(v.calls[r])],
              [timed("self"), fmtTime(v.self[r] * s) + " (" + share(v.self[r]) + ")"],
              [timed("cumulative"), fmtTime(v.total[r] * s) + " (" + share(v.total[r]) + ")"]];
    }
    if (state.zoom >= 0) rows.push(["of the zoomed frame", pct(S.total[k] / (S.total[state.zoom] || 1))]);
    if (r >= 0 && f) rows.push(["function, all paths", fmtTime(f[3] * s) + " cumulative, " + count(f[1], "call")]);
    var html = "<b>" + esc(nameOf(v, S, k)) + "</b>" + rowsHtml(rows);
    if (r === RUNNER) html += "<i>" + fmtInt(S.hidden[k].length) + " call paths of the test runner or event loop, drawn as one bar: tick \"show runner frames\" to draw them.</i>";
    if (r === FOLDED && !opened(S, state.zoom)) html += "<i>Imports and the imported modules' top-level code: click to look inside.</i>";
    var kind = frameKind(v, S, k);
    if (kind === WAIT) html += "<i>Waiting: the coroutine was suspended at an await for this time.</i>";
    if (kind === MARKER) html += "<i>The thread running the task's steps" + (tasksOf(nameOf(v, S, k)) >= 0 ? ": click to open the tasks' own calls.</i>" : "; the task's own calls are in the Tasks views.</i>");
    return html;
  }

  // ---- search ------------------------------------------------------------
  function applySearch() {
    var v = state.view, S = state.shape, text = $("search").value.trim(), test = null;
    if (text) {
      var m = /^\/(.+)\/$/.exec(text);
      try { test = m ? new RegExp(m[1], "i") : null; } catch (e) { test = null; }
      if (!test) { var low = text.toLowerCase(); test = { test: function (s) { return s.toLowerCase().indexOf(low) >= 0; } }; }
    }
    state.foldMatch = null;
    if (!test) { state.match = null; $("matched").textContent = ""; drawFlame(); return; }
    var match = new Uint8Array(v.names.length);
    v.names.forEach(function (name, k) { match[k] = test.test(name) ? 1 : 0; });
    state.match = match;
    // Time under matching frames, each path counted once (not again below a match).
    var n = v.parent.length, end = v.rawEnd, spent = 0, i = 0;
    while (i < n) {
      if (match[v.func[i]]) { spent += v.total[i]; i = end[i]; } else i++;
    }
    if (S.folds) {  // a folded node is lit when a frame inside it matches
      var lit = new Uint8Array(S.n);
      for (var k = 0; k < S.n; k++) {
        if (S.node[k] >= 0) continue;
        if (S.node[k] === RUNNER) {
          S.hidden[k].forEach(function (r) { if (match[v.func[r]]) lit[k] = 1; });
          continue;
        }
        for (var d = k + 1; d < S.end[k] && !lit[k]; d++) lit[k] = match[v.func[S.node[d]]];
      }
      state.foldMatch = lit;
    }
    $("matched").textContent = "matched: " + pct(S.width ? spent / S.width : 0) + " of the time";
    drawFlame();
  }

  // ---- timeline of the top levels ----------------------------------------
  function niceStep(raw) {
    var p = Math.pow(10, Math.floor(Math.log10(raw))), m = raw / p;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
  }
  function tickText(t) { return fmtTime(t).replace(/\.0+ /, " ").replace(/(\.\d*?)0+ /, "$1 "); }
  function drawTimeline() {
    var v = state.view;
    $("timeline-title").textContent = v.group ? "Timeline of the tasks" : "Timeline of the top levels";
    $("timeline-box").classList.toggle("tasks", !!v.group);
    if (v.group) { drawTasks(); return; }
    $("timeline-space").style.height = "0";
    $("timeline-box").style.maxHeight = "";
    var S = state.shape, items = v.timeline, s = v.toSeconds;
    var width = Math.max(200, $("timeline-box").clientWidth), height = 3 * ROW + AXIS;
    var ctx = fitCanvas(timeline, width, height);
    ctx.clearRect(0, 0, width, height);
    state.lines = [];
    state.axis = [];
    if (!items.length) { $("timeline-note").textContent = "No timeline was recorded for this thread."; return; }
    var span = recordingSpan(v, items), scale = span > 0 ? width / span : 0;
    ctx.font = "11px system-ui, 'DejaVu Sans', sans-serif";
    ctx.textBaseline = "middle";
    items.forEach(function (e) {
      var k = S.toShape[e[1]], f = S.fold[k];
      if (f >= 0) {  // inside a folded node: its first frames stand for it
        if (S.parent[k] !== f) return;
        k = f;
      }
      var x = e[2] * s * scale, w = Math.max((e[3] - e[2]) * s * scale, 0.5), y = (e[0] - 1) * ROW;
      var name = nameOf(v, S, k);
      paintBar(ctx, x, y, Math.max(w - 0.5, 0.5), ROW - 1, plainColour(name), kindOf(name));
      if (w > 40) barText(ctx, name, x, y + ROW / 2, w);
      state.lines.push({ e: e, k: k, x: x, w: w });
    });
    drawAxis(ctx, 0, width, 3 * ROW, span);
    $("timeline-note").textContent = count(state.lines.length, "call") + " at depths 1 to 3," +
      " from the recording's start; hover for details, click to show one in the flame graph.";
  }
  // Times run from the recording's start; every view spans the whole recording.
  function recordingSpan(v, items) {
    var span = DATA.end > 0 ? DATA.end : 0, s = v.toSeconds;
    items.forEach(function (e) { if (e[3] * s > span) span = e[3] * s; });
    return span;
  }
  function barText(ctx, name, x, y, w) {
    ctx.fillStyle = "#1d2330";
    var room = Math.floor((w - 6) / 6);
    ctx.fillText(name.length > room ? name.slice(0, Math.max(room - 1, 0)) + "\u2026" : name, x + 3, y);
  }
  // The axis below `top` for the times `from` to `to`: round times, then
  // `to` at the right edge.
  function drawAxis(ctx, left, width, top, to, from) {
    from = from || 0;
    var span = to - from, scale = span > 0 ? (width - left) / span : 0;
    var base = top + 11, last = fmtTime(to), room = width - ctx.measureText(last).width - 2;
    ctx.fillStyle = "#5d6678";
    if (span > 0) {
      var step = niceStep(span / Math.max(1, Math.floor((width - left) / 110)));
      for (var j = Math.ceil(from / step); j * step < to; j++) {
        var t = j * step, tx = left + (t - from) * scale, text = j ? tickText(t) : "0";
        var at = j ? Math.max(tx - ctx.measureText(text).width / 2, left + 2) : left + 2;
        if (at + ctx.measureText(text).width > room - 12) break;
        ctx.fillRect(tx, top, 1, 4);
        ctx.fillText(text, at, base);
        state.axis.push({ x: tx, text: text });
      }
    }
    ctx.fillText(last, room, base);
    state.axis.push({ x: width, text: last });
  }
  function lineAt(ev) {
    var box = timeline.getBoundingClientRect(), mx = ev.clientX - box.left, my = ev.clientY - box.top;
    var best = null;
    if (state.view.group) {  // a wait before the task's bar it lies on
      state.lines.forEach(function (l) {
        if (my >= l.y && my < l.y + TASK_ROW && mx >= l.x - 1 && mx <= l.x + l.w + 1 &&
            (!best || l.e[1] > best.e[1])) best = l;
      });
      return best;
    }
    var depth = Math.floor(my / ROW) + 1;
    state.lines.forEach(function (l) {
      if (l.e[0] === depth && mx >= l.x - 1 && mx <= l.x + l.w + 1) best = l;
    });
    return best;
  }

  // ---- timeline of a group's tasks: one row per task ----------------------
  // Lanes are (row, depth, path, start, end), by row: a task's top-level
  // intervals (depth 1) and its waits. Only the rows scrolled into view are
  // drawn, on a canvas that stays put while a spacer below it scrolls.
  function rowStarts(v) {
    var starts = new Int32Array(v.rows.length + 1), lanes = v.lanes, k = 0;
    for (var r = 0; r <= v.rows.length; r++) {
      while (k < lanes.length && lanes[k][0] < r) k++;
      starts[r] = k;
    }
    return starts;
  }
  function taskShape(v, path) {  // the flame graph's node a lane stands for
    var S = state.shape, k = S.toShape[path], f = S.fold[k];
    return f >= 0 ? f : k;
  }
  function drawTasks() {
    var v = state.view, S = state.shape, s = v.toSeconds, rows = v.rows, box = $("timeline-box");
    var shown = Math.min(rows.length, TASK_ROWS_SHOWN), height = shown * TASK_ROW + AXIS;
    var width = Math.max(200, box.clientWidth);
    box.style.maxHeight = height + "px";
    $("timeline-space").style.height = (rows.length - shown) * TASK_ROW + "px";
    var ctx = fitCanvas(timeline, width, height);
    ctx.clearRect(0, 0, width, height);
    state.lines = [];
    state.axis = [];
    state.rowsDrawn = [];
    if (!rows.length) { $("timeline-note").textContent = "No timeline was recorded for these tasks."; return; }
    ctx.font = "11px system-ui, 'DejaVu Sans', sans-serif";
    ctx.textBaseline = "middle";
    var gutter = 0;
    rows.forEach(function (r) { gutter = Math.max(gutter, r[0].length); });
    gutter = Math.min(Math.max(gutter * 6.2 + 10, 48), 150);
    // From the first task's start to the last one's end: tasks often start late in a run.
    var from = Infinity, to = 0;
    v.lanes.forEach(function (e) { from = Math.min(from, e[3] * s); to = Math.max(to, e[4] * s); });
    from = Math.max(0, from - (to - from) * 0.01);
    var scale = to > from ? (width - gutter) / (to - from) : 0;
    var top = box.scrollTop, first = Math.floor(top / TASK_ROW);
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, width, shown * TASK_ROW);
    ctx.clip();
    for (var r = first; r < rows.length && r * TASK_ROW < top + shown * TASK_ROW; r++) {
      var y = r * TASK_ROW - top;
      if (r % 2) { ctx.fillStyle = "#f3f4f7"; ctx.fillRect(0, y, width, TASK_ROW); }
      ctx.fillStyle = "#5d6678";
      ctx.fillText(rows[r][0], 3, y + TASK_ROW / 2, gutter - 8);
      for (var j = v.rowStart[r]; j < v.rowStart[r + 1]; j++) {
        var e = v.lanes[j], k = taskShape(v, e[2]), name = nameOf(v, S, k);
        var x = gutter + (e[3] * s - from) * scale, w = Math.max((e[4] - e[3]) * s * scale, 0.5);
        var wait = e[1] > 1;
        // No labels: every row runs the same coroutine, and its waits would cut them.
        paintBar(ctx, x, y + 1, Math.max(w - 0.5, 0.5), TASK_ROW - 3,
                 wait ? WAIT_FILL : plainColour(name), wait ? WAIT : kindOf(name));
        state.lines.push({ e: e, k: k, x: x, w: w, y: y });
      }
      state.rowsDrawn.push(r);
    }
    ctx.restore();
    drawAxis(ctx, gutter, width, shown * TASK_ROW, to, from);
    var note = count(v.group.tasks, "task") + " of " + v.group.coroutine + ", one row each by start, from the recording's start" +
      (rows.length > shown ? " (scroll for more)" : "") +
      ": coloured while running, grey and hatched while waiting; hover for details, click to show one in the flame graph.";
    if (v.group.leftOut) {
      note += " Only the first " + fmtInt(rows.length) + " tasks by start are drawn: " +
        fmtInt(v.group.leftOut) + " more are left out.";
    }
    if (v.group.folded) {
      note += " " + count(v.group.folded, "shorter task") + " ended folded into one track of " +
        v.group.coroutine + " (their calls and times are in the flame graph) and " +
        (v.group.folded === 1 ? "has" : "have") + " no row.";
    }
    $("timeline-note").textContent = note;
  }
  function laneTip(l) {
    var v = state.view, s = v.toSeconds, task = v.rows[l.e[0]], rows = [];
    if (l.e[1] > 1) rows.push(["waiting", fmtTime((l.e[4] - l.e[3]) * s)]);
    else {
      var waited = 0;
      for (var j = v.rowStart[l.e[0]]; j < v.rowStart[l.e[0] + 1]; j++) {
        var e = v.lanes[j];
        if (e[1] > 1) waited += e[4] - e[3];
      }
      rows.push(["duration", fmtTime((l.e[4] - l.e[3]) * s)], ["of it waiting", fmtTime(waited * s)]);
    }
    rows.push(["start", fmtTime(l.e[3] * s)], ["task", esc(task[0])]);
    if (task[1]) rows.push(["made in", esc(task[1])]);
    if (task[2]) rows.push(["thread", esc(task[2])]);
    return "<b>" + esc(nameOf(v, state.shape, l.k)) + "</b>" + rowsHtml(rows);
  }

  // ---- the function table ------------------------------------------------
  function tableRows() {
    var v = state.view, s = v.toSeconds, width = state.shape.width;
    return v.functions.map(function (f) {
      return { f: f[0], name: v.names[f[0]], calls: f[1], self: f[2] * s, cum: f[3] * s,
               selfShare: width ? f[2] / width : 0, cumShare: width ? f[3] / width : 0 };
    });
  }
  function drawTable() {
    var v = state.view, all = tableRows(), key = state.sort, sign = state.asc ? 1 : -1;
    // The plumbing folded in the flame graph is left out here too, and the
    // waits (time suspended, no CPU used) are listed apart, after the rest.
    var rows = [], waits = [], plumbing = 0;
    all.forEach(function (r) {
      if (!state.plumbing && v.runnerOf[r.f]) plumbing++;
      else (v.kinds[r.f] === WAIT ? waits : rows).push(r);
    });
    function order(a, b) {
      var x = a[key], y = b[key];
      if (x < y) return -sign;
      if (x > y) return sign;
      return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
    }
    rows.sort(order);
    waits.sort(order);
    var listed = rows.concat(waits);
    state.tableOrder = listed.map(function (r) { return r.name; });
    var shown = rows.slice(0, TABLE_ROWS), shownWaits = waits.slice(0, Math.max(0, TABLE_ROWS - shown.length));
    function line(r, wait) {
      return '<tr data-name="' + esc(r.name) + '"' + (wait ? ' class="wait"' : "") + '><td class="text">' +
        esc(r.name) + "</td><td>" + fmtInt(r.calls) + "</td><td>" + fmtTime(r.self) + "</td><td>" +
        pct(r.selfShare) + "</td><td>" + fmtTime(r.cum) + "</td><td>" + pct(r.cumShare) + "</td></tr>";
    }
    document.querySelector("#functions tbody").innerHTML = shown.map(function (r) { return line(r, false); }).join("") +
      (shownWaits.length ? '<tr class="waits-head"><td colspan="6">Waiting: time coroutines spent suspended at an await, not running</td></tr>' +
        shownWaits.map(function (r) { return line(r, true); }).join("") : "");
    document.querySelectorAll("#functions th").forEach(function (th) {
      if (!th.dataset.word) th.dataset.word = th.textContent;
      th.textContent = th.dataset.key === "self" || th.dataset.key === "cum" ? timed(th.dataset.word) : th.dataset.word;
      th.classList.toggle("sorted", th.dataset.key === key);
      th.classList.toggle("asc", th.dataset.key === key && state.asc);
    });
    $("table-note").textContent = (listed.length > TABLE_ROWS ? "The first " + TABLE_ROWS + " of " +
      fmtInt(listed.length) + " functions. " : count(listed.length, "function") + ". ") +
      (plumbing ? count(plumbing, "function") + " of the test runner or event loop left out: tick \"show runner frames\" to list them. " : "") +
      "Click a heading to sort, a row to find the function in the flame graph. Cumulative time counts a recursive function once.";
  }

  // ---- threads -----------------------------------------------------------
  function show(k) {
    var v = DATA.views[k].shapes ? DATA.views[k] : prepare(DATA.views[k]);
    measureBy(v, state.measure);
    state.view = v;
    state.shape = currentShape(v);
    state.zoom = -1;
    var calls = 0;
    v.functions.forEach(function (f) { calls += f[1]; });
    $("measure-switch").hidden = !v.cpu;
    var cpu = 0;
    if (v.cpu) v.parent.forEach(function (p, i) { if (p < 0) cpu += v.cpu.total[i]; });
    $("summary").textContent = count(calls, "call") + ", " + fmtTime(v.span * v.toSeconds) +
      " in top-level calls" + (v.cpu ? " (CPU " + fmtTime(cpu * v.toSeconds) + ")" : "") + ", " +
      count(v.paths === undefined ? v.parent.length : v.paths, "call path");
    // What the path cap folded is a quiet note: the drawing is still the whole run's.
    $("note").hidden = !DATA.note;
    $("note").textContent = DATA.note || "";
    var cap = DATA.cap ? [DATA.cap] : [];
    if (v.pruned) cap.push(v.pruned);
    $("cap-note").hidden = !cap.length;
    $("cap-note").textContent = cap.join(" ");
    $("imports-switch").hidden = !v.hasImports;
    $("plumbing-switch").hidden = !v.hasPlumbing;
    applySearch();
    $("timeline-box").scrollTop = 0;
    drawTimeline();
    drawTable();
  }
  function showMeasure(measure) {
    var v = state.view;
    state.measure = measure;
    measureBy(v, measure);
    state.shape = currentShape(v);
    applySearch();
    drawTable();
  }
  function showImports(on) {
    state.imports = on;
    reshape();
  }
  function showPlumbing(on) {
    state.plumbing = on;
    reshape();
    drawTable();
  }
  function reshape() {  // the switches changed: the zoomed frame stays in view
    var v = state.view, from = state.shape, to = currentShape(v);
    state.zoom = carry(v, from, to, state.zoom);
    state.shape = to;
    applySearch();
    drawTimeline();
  }

  // ---- wiring ------------------------------------------------------------
  if (DATA.ending) {
    $("ending").textContent = DATA.ending;
    // A window of a running program ends as asked: not a fault.
    var asked = DATA.ending === "window closed by the attacher" ||
      DATA.ending === "window closed by its signal";
    $("ending").classList.toggle("abnormal", DATA.ending !== "exited normally" && !asked);
    $("ending").hidden = false;
  }
  // Threads first, then the task groups (largest first, as written).
  var taskGroups = null;
  DATA.views.forEach(function (v, k) {
    var o = document.createElement("option");
    o.value = k;
    o.textContent = v.thread + (v.process ? " \u2014 " + v.process : "");
    if (v.group && !taskGroups) {
      taskGroups = document.createElement("optgroup");
      taskGroups.label = "Tasks";
      $("thread").appendChild(taskGroups);
    }
    (v.group ? taskGroups : $("thread")).appendChild(o);
  });
  $("thread").addEventListener("change", function () { show(+this.value); });
  function showView(k) { $("thread").value = k; show(k); }
  $("show-imports").addEventListener("change", function () { showImports(this.checked); });
  $("show-plumbing").addEventListener("change", function () { showPlumbing(this.checked); });
  $("measure").addEventListener("change", function () { showMeasure(this.value); });
  flame.addEventListener("mousemove", function (ev) {
    var k = frameAt(ev);
    flame.style.cursor = k >= 0 ? "pointer" : "default";
    if (k >= 0) showTip(ev, frameTip(k)); else tip.hidden = true;
  });
  flame.addEventListener("mouseleave", function () { tip.hidden = true; });
  flame.addEventListener("click", function (ev) {
    var k = frameAt(ev);
    if (k < 0) return;
    var tasks = frameKind(state.view, state.shape, k) === MARKER ? tasksOf(nameOf(state.view, state.shape, k)) : -1;
    if (tasks >= 0) showView(tasks); else zoomTo(k);
  });
  $("task-links").addEventListener("click", function (ev) {
    var k = ev.target.getAttribute("data-view");
    if (k !== null) showView(+k);
  });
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
    var l = lineAt(ev), v = state.view, s = v.toSeconds;
    if (!l) { tip.hidden = true; return; }
    if (v.group) { showTip(ev, laneTip(l)); return; }
    showTip(ev, "<b>" + esc(nameOf(v, state.shape, l.k)) + "</b>" + rowsHtml([
      ["depth", l.e[0]], ["start", fmtTime(l.e[2] * s)],
      ["duration", fmtTime((l.e[3] - l.e[2]) * s)]]));
  });
  timeline.addEventListener("mouseleave", function () { tip.hidden = true; });
  var scrolled = 0;
  $("timeline-box").addEventListener("scroll", function () {
    if (!state.view || !state.view.group) return;
    cancelAnimationFrame(scrolled);
    tip.hidden = true;
    scrolled = requestAnimationFrame(drawTasks);
  });
  timeline.addEventListener("click", function (ev) { var l = lineAt(ev); if (l) zoomTo(l.k); });
  document.querySelector("#functions thead").addEventListener("click", function (ev) {
    var key = ev.target.dataset && ev.target.dataset.key;
    if (!key) return;
    if (state.sort === key) state.asc = !state.asc;
    else { state.sort = key; state.asc = key === "name"; }
    drawTable();
  });
  document.querySelector("#functions tbody").addEventListener("click", function (ev) {
    var tr = ev.target.closest("tr");
    if (!tr || !tr.dataset.name) return;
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
  function named(list, name) {
    for (var k = 0; k < list.length; k++) if (nameOf(state.view, state.shape, list[k].i) === name && list[k].w >= 2) return list[k];
    return null;
  }
  window.varboView = {
    visibleFrames: function () {
      var v = state.view;
      if (!v) return [];
      return state.drawn.map(function (d) { return nameOf(v, state.shape, d.i); });
    },
    frameBox: function (name) {
      var d = named(state.drawn, name), box = flame.getBoundingClientRect();
      return d && { x: box.left + d.x + d.w / 2, y: box.top + d.row * ROW + ROW / 2, w: d.w };
    },
    lineBox: function (name) {
      var box = timeline.getBoundingClientRect();
      var l = named(state.lines.map(function (l) { return { i: l.k, w: Math.max(l.w, 2), l: l }; }), name);
      return l && { x: box.left + l.l.x + l.l.w / 2, y: box.top + (l.l.e[0] - 1) * ROW + ROW / 2,
                    left: l.l.x, w: l.l.w, width: timeline.getBoundingClientRect().width };
    },
    axis: function () { return state.axis.map(function (a) { return a.text; }); },
    // A group's task rows: every row's task, and the rows drawn now.
    taskRows: function () {
      var v = state.view;
      return v.group ? { tasks: v.rows.map(function (r) { return r[0]; }), drawn: state.rowsDrawn.slice() } : null;
    },
    // The drawn lanes of one task row: name, wait or not, and where (page coordinates).
    lanes: function (row) {
      var box = timeline.getBoundingClientRect();
      return state.lines.filter(function (l) { return l.e[0] === row; }).map(function (l) {
        return { name: nameOf(state.view, state.shape, l.k), wait: l.e[1] > 1,
                 x: box.left + l.x, y: box.top + l.y, w: l.w, h: TASK_ROW };
      });
    },
    frameColour: function (name) {
      var d = named(state.drawn, name);
      return d && barColour(state.view, state.shape, d.i, name);
    },
    zoomed: function () { return state.zoom < 0 ? null : nameOf(state.view, state.shape, state.zoom); },
    matchedFrames: function () {
      var v = state.view;
      if (!state.match) return [];
      return state.drawn.filter(function (d) { return matched(d.i); })
        .map(function (d) { return nameOf(v, state.shape, d.i); });
    },
    tableNames: function () { return state.tableOrder.slice(); },
    threads: function () { return DATA.views.map(function (v) { return v.thread; }); },
    thread: function () { return state.view.thread; },
    measure: function () { return state.view.cpu ? state.measure : null; }
  };
  if (DATA.views.length) show(0);
  else {
    $("summary").textContent = "No calls were recorded.";
    ["flame-section", "timeline-section", "table-section"].forEach(function (id) { $(id).hidden = true; });
  }
})();
