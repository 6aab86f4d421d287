// The offline viewer of quarnel's --html page: a timeline on one canvas and the decoded log beside
// it, both drawn from the columns of the page's data; an entry's JSON object is parsed only when it
// is shown or selected. Every text from the dump goes into the page as textContent, never as markup.
"use strict";
(function () {
  const t0 = performance.now();
  const dataEl = document.getElementById("quarnel-data"), entriesEl = document.getElementById("quarnel-entries");
  const D = JSON.parse(dataEl.textContent);
  const blob = entriesEl.textContent;
  // The elements' text is held by the string now: the DOM's copy goes.
  dataEl.remove();
  entriesEl.remove();
  const N = D.t.length;
  const T = Float64Array.from(D.t), LANE = Int32Array.from(D.lane), KIND = Uint16Array.from(D.kind);
  const FLAGS = Uint8Array.from(D.flags), ADDR = Uint32Array.from(D.addr), MID = Int32Array.from(D.mid);
  const MSG = Int32Array.from(D.msg), VAL = Float64Array.from(D.val.map((v) => (v === null ? NaN : v)));
  const STR = D.strings;
  const DAMAGE = 1, NOTICE = 2, SENT = 4, TASK_END = 8;
  const ROLE = D.kinds.map((k) => k.role), KNAME = D.kinds.map((k) => STR[k.name]);

  // Where each entry's line begins in the blob (the element's text starts with a line feed).
  const START = new Uint32Array(N + 1);
  {
    let p = blob.charCodeAt(0) === 10 ? 1 : 0;
    for (let i = 0; i < N; ++i) {
      START[i] = p;
      const nl = blob.indexOf("\n", p);
      p = nl < 0 ? blob.length : nl + 1;
    }
    START[N] = p;
  }
  const cache = new Map();
  function entry(i) {
    let o = cache.get(i);
    if (o) return o;
    o = JSON.parse(blob.slice(START[i], START[i + 1] - 1));
    if (cache.size > 2000) cache.clear();
    cache.set(i, o);
    return o;
  }
  function firstLine(o) {
    const s = o.decoded_text || "";
    const nl = s.indexOf("\n");
    const line = nl < 0 ? s : s.slice(0, nl);
    return line.length ? line : "(" + o.kind + (o.utc ? " " + o.utc : "") + ", ticks " + o.ticks + ")";
  }

  // Lanes: 0 is the walk's own (entries while no task is known, the markers); task lanes follow.
  const lanes = [{ index: 0, address: null, name: "", label: "(no task)" }].concat(
    D.lanes.map((l, i) => ({ index: i + 1, address: l.address, name: STR[l.name],
                            label: STR[l.name] ? STR[l.name] + " " + l.address : l.address })));
  const laneRow = (i) => LANE[i] + 1;

  // Running slices per lane: a task switch or start opens its task's run and ends the one
  // running; a task end ends its task's run. The last run ends with the last entry.
  const slices = lanes.map(() => []);
  {
    let running = -1, since = 0;
    for (let i = 0; i < N; ++i) {
      if (ROLE[KIND[i]] !== "task" || LANE[i] < 0) continue;
      const lane = laneRow(i);
      if (FLAGS[i] & TASK_END) {
        if (running === lane) { slices[lane].push([since, T[i]]); running = -1; }
        continue;
      }
      if (running >= 0) slices[running].push([since, T[i]]);
      running = lane;
      since = T[i];
    }
    if (running >= 0) slices[running].push([since, N ? T[N - 1] : since]);
  }

  // Message arrows: a MsgSent pairs with the next MsgRcvd of the same message address and the
  // same message id; a later send of that address and id before a receive replaces the earlier.
  const arrows = [];
  {
    const pending = new Map();
    for (let i = 0; i < N; ++i) {
      if (ROLE[KIND[i]] !== "message") continue;
      const key = ADDR[i] + ":" + MID[i];
      if (KNAME[KIND[i]] === "MsgSent") pending.set(key, i);
      else if (KNAME[KIND[i]] === "MsgRcvd" && pending.has(key)) {
        arrows.push([pending.get(key), i]);
        pending.delete(key);
      }
    }
  }

  // Latency counter: a message difference's microseconds, and the time from a sent to the next
  // received latency point of the same message id.
  const counter = [];
  {
    const sent = new Map();
    for (let i = 0; i < N; ++i) {
      if (ROLE[KIND[i]] !== "latency") continue;
      if (!isNaN(VAL[i])) counter.push([T[i], VAL[i], i]);
      else if (FLAGS[i] & SENT) sent.set(MID[i], i);
      else if (sent.has(MID[i])) {
        counter.push([T[i], (T[i] - T[sent.get(MID[i])]) / 1000, i]);
        sent.delete(MID[i]);
      }
    }
  }
  const counterMax = counter.reduce((m, c) => Math.max(m, Math.abs(c[1])), 0) || 1;

  // Markers across every lane: tick syncs and damaged entries, and the walk's own (dump start,
  // reconstruction, end of the buffer, fatal end).
  const markers = [];
  for (let i = 0; i < N; ++i) {
    if (ROLE[KIND[i]] === "tick_sync") markers.push({ t: T[i], name: "tick sync", entry: i });
    else if (FLAGS[i] & DAMAGE) markers.push({ t: T[i], name: "damage", entry: i });
  }
  for (const [t, name, text] of D.markers) markers.push({ t, name: STR[name], text: STR[text], entry: -1 });
  markers.sort((a, b) => a.t - b.t);

  const tEnd = N ? T[N - 1] : 1;
  const full = { start: 0, end: Math.max(tEnd, 1000) };

  // ---- state, for the person and for the browser tests ----
  const S = (window.quarnelViewer = {
    ready: false, entries: N, lanes, arrows: arrows.map(([from, to]) => ({ from, to, fromLane: laneRow(from), toLane: laneRow(to) })),
    window: { start: full.start, end: full.end }, selection: -1,
    filter: { task: "", kind: "", text: "" }, rows: N,
    search: { text: "", hits: 0, current: -1 },
    counts: { marks: 0, slices: 0, arrows: 0, markers: 0, counter: 0, rowsInDom: 0, draws: 0 },
    loadMs: 0, firstDrawMs: 0,
    entry, firstLine,
  });

  // ---- filter and search ----
  let rows = new Int32Array(N).map((_, i) => i);
  let lowerBlob = null;
  const pass = new Uint8Array(N).fill(1);
  const hit = new Uint8Array(N);
  let hitList = [];

  // The entries whose decoded text holds `needle` (case-insensitive): searched in the blob, where
  // the text is the last member of each line, as JSON escapes it.
  function textMatches(needle) {
    const out = new Uint8Array(N);
    if (!needle) return out.fill(1);
    if (!lowerBlob) lowerBlob = blob.toLowerCase();
    const esc = JSON.stringify(needle.toLowerCase()).slice(1, -1).replace(/[<]/g, "\\u003c");
    if (lowerBlob.length !== blob.length) {
      // A case mapping changed the length: line by line.
      for (let i = 0; i < N; ++i) out[i] = (entry(i).decoded_text || "").toLowerCase().includes(needle.toLowerCase()) ? 1 : 0;
      return out;
    }
    const textAt = new Int32Array(N).fill(-1);
    let p = lowerBlob.indexOf(esc);
    while (p >= 0) {
      let lo = 0, hi = N - 1;
      while (lo < hi) { const m = (lo + hi + 1) >> 1; if (START[m] <= p) lo = m; else hi = m - 1; }
      if (textAt[lo] < 0) textAt[lo] = blob.lastIndexOf('"decoded_text":"', START[lo + 1]);
      if (p > textAt[lo] && textAt[lo] >= START[lo]) { out[lo] = 1; p = lowerBlob.indexOf(esc, START[lo + 1]); }
      else p = lowerBlob.indexOf(esc, p + 1);
    }
    return out;
  }

  function applyFilter() {
    const f = S.filter;
    const task = f.task === "" ? null : Number(f.task), kind = f.kind === "" ? null : Number(f.kind);
    const text = textMatches(f.text);
    const list = [];
    for (let i = 0; i < N; ++i) {
      pass[i] = (task === null || laneRow(i) === task) && (kind === null || KIND[i] === kind) && text[i] ? 1 : 0;
      if (pass[i]) list.push(i);
    }
    rows = Int32Array.from(list);
    S.rows = rows.length;
    spacer.style.height = rows.length * ROW + "px";
    applySearch();
    renderLog(true);
    redraw();
    saveHash();
  }

  function applySearch() {
    const m = textMatches(S.search.text);
    hitList = [];
    for (let k = 0; k < rows.length; ++k) {
      const i = rows[k];
      hit[i] = S.search.text && m[i] ? 1 : 0;
      if (hit[i]) hitList.push(i);
    }
    S.search.hits = hitList.length;
    S.search.current = -1;
    hitsEl.textContent = S.search.text ? hitList.length + " hit" + (hitList.length === 1 ? "" : "s") : "";
  }

  function nextHit(dir) {
    if (!hitList.length) return;
    const cur = S.selection;
    let k;
    if (dir > 0) { k = hitList.findIndex((i) => i > cur); if (k < 0) k = 0; }
    else { k = -1; for (let j = hitList.length - 1; j >= 0; --j) if (hitList[j] < cur) { k = j; break; } if (k < 0) k = hitList.length - 1; }
    S.search.current = k;
    hitsEl.textContent = (k + 1) + " / " + hitList.length;
    select(hitList[k], true);
  }

  // ---- the virtual log ----
  const ROW = 18;
  const log = document.getElementById("log"), spacer = document.getElementById("spacer");
  const detail = document.getElementById("detail"), hitsEl = document.getElementById("hits");
  spacer.style.height = N * ROW + "px";
  let logPending = false;
  function renderLog(now) {
    if (!now) {
      if (!logPending) { logPending = true; requestAnimationFrame(() => { logPending = false; renderLog(true); }); }
      return;
    }
    const first = Math.max(0, Math.floor(log.scrollTop / ROW) - 2);
    const last = Math.min(rows.length, Math.ceil((log.scrollTop + log.clientHeight) / ROW) + 2);
    const frag = document.createDocumentFragment();
    for (let k = first; k < last; ++k) {
      const i = rows[k];
      const div = document.createElement("div");
      div.className = "row" + (i === S.selection ? " sel" : "") + (hit[i] ? " hit" : "") + (FLAGS[i] & (DAMAGE | NOTICE) ? " damage" : "");
      div.style.top = k * ROW + "px";
      div.dataset.index = i;
      const line = firstLine(entry(i));
      div.textContent = line.length > 600 ? line.slice(0, 600) + "\u2026" : line;
      frag.appendChild(div);
    }
    spacer.replaceChildren(frag);
    S.counts.rowsInDom = last - first;
  }
  log.addEventListener("scroll", () => renderLog(false));
  log.addEventListener("click", (ev) => {
    const row = ev.target.closest(".row");
    if (row) select(Number(row.dataset.index), true);
  });
  log.addEventListener("keydown", (ev) => {
    if (ev.key !== "ArrowDown" && ev.key !== "ArrowUp") return;
    ev.preventDefault();
    const k = rowOf(S.selection);
    const next = k < 0 ? 0 : Math.min(rows.length - 1, Math.max(0, k + (ev.key === "ArrowDown" ? 1 : -1)));
    if (rows.length) select(rows[next], true);
  });
  function rowOf(i) {
    let lo = 0, hi = rows.length - 1;
    while (lo <= hi) { const m = (lo + hi) >> 1; if (rows[m] === i) return m; if (rows[m] < i) lo = m + 1; else hi = m - 1; }
    return -1;
  }
  function scrollLogTo(i) {
    const k = rowOf(i);
    if (k < 0) return;
    const top = k * ROW;
    if (top < log.scrollTop || top + ROW > log.scrollTop + log.clientHeight)
      log.scrollTop = Math.max(0, top - log.clientHeight / 2);
  }

  // ---- the detail pane ----
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function scalar(v) {
    if (v === null) return "null";
    if (Array.isArray(v)) return "[" + v.slice(0, 64).join(", ") + (v.length > 64 ? ", \u2026 (" + v.length + ")" : "") + "]";
    if (typeof v === "object") return JSON.stringify(v);
    return String(v);
  }
  function table(obj) {
    const t = el("table");
    for (const [k, v] of Object.entries(obj)) {
      const tr = el("tr");
      tr.append(el("td", "name", k), el("td", "", scalar(v)));
      t.append(tr);
    }
    return t;
  }
  // A payload value: enumerators as "value = name", character arrays as their string, members
  // and elements as a tree.
  function tree(name, v, depth) {
    const li = el("li");
    const label = (text) => { li.append(el("span", "tname", name), document.createTextNode(" = " + text)); };
    if (v !== null && typeof v === "object" && !Array.isArray(v) && "name" in v && "value" in v && Object.keys(v).length === 2) label(v.value + " = " + v.name);
    else if (v !== null && typeof v === "object" && "string" in v && "values" in v) label(JSON.stringify(v.string));
    else if (v !== null && typeof v === "object") {
      li.append(el("span", "tname", name));
      const ul = el("ul", "tree");
      const items = Array.isArray(v) ? v.map((x, k) => ["[" + k + "]", x]) : Object.entries(v);
      for (const [k, x] of items.slice(0, 512)) ul.append(tree(k, x, depth + 1));
      if (items.length > 512) ul.append(el("li", "", "\u2026 " + (items.length - 512) + " more"));
      li.append(ul);
    } else label(String(v));
    return li;
  }
  function renderDetail(i) {
    detail.replaceChildren();
    if (i < 0) { detail.append(el("p", "hint", "Select a line of the log or a mark of the timeline.")); return; }
    const o = entry(i);
    detail.append(el("h2", "", o.kind + (o.fields && o.fields.message ? " " + o.fields.message : "")));
    const head = { entry: i, word: o.word, ticks: o.ticks };
    if (o.utc) head.utc = o.utc;
    if (o.radio) head.radio = o.radio;
    if (o.task) head.task = o.task + (o.task_name ? " " + o.task_name : "");
    detail.append(table(head));
    if (o.damage) detail.append(el("p", "warn", "damage: " + o.damage));
    if (o.notice) detail.append(el("p", "warn", "notice: " + o.notice));
    const f = Object.assign({}, o.fields || {});
    if ("format" in f) {
      detail.append(el("h3", "", "Format"), el("pre", "format", f.format));
      if (Array.isArray(f.args)) {
        detail.append(el("h3", "", "Arguments"));
        const args = {};
        f.args.forEach((a, k) => { args["%" + (k + 1)] = a + " (0x" + (a >>> 0).toString(16) + ")"; });
        detail.append(table(args));
      }
      delete f.format; delete f.args;
    }
    if (f.values_by_name) {
      detail.append(el("h3", "", "Values"), table(f.values_by_name));
      delete f.values_by_name;
    }
    if (o.payload) {
      detail.append(el("h3", "", "Payload " + o.payload.type));
      const ul = el("ul", "tree top payload");
      const v = o.payload.value;
      if (v !== null && typeof v === "object" && !Array.isArray(v)) for (const [k, x] of Object.entries(v)) ul.append(tree(k, x, 0));
      else ul.append(tree(o.payload.type, v, 0));
      detail.append(ul);
      if (o.payload.stop) detail.append(el("p", "warn", "the data ended before the type did"));
      if (o.payload.error) detail.append(el("p", "warn", o.payload.error));
    }
    if (Object.keys(f).length) detail.append(el("h3", "", "Fields"), table(f));
    detail.append(el("h3", "", "Decoded text"), el("pre", "text", o.decoded_text || ""));
  }

  function select(i, centre) {
    S.selection = i;
    renderDetail(i);
    if (i >= 0) {
      scrollLogTo(i);
      if (centre) {
        const w = S.window.end - S.window.start;
        setWindow(T[i] - w / 2, T[i] + w / 2);
      }
    }
    renderLog(true);
    redraw();
    saveHash();
  }

  // ---- the timeline ----
  const canvas = document.getElementById("timeline");
  const ctx = canvas.getContext("2d");
  const RULER = 34, LANE_H = 22, COUNTER_H = 40, LABEL_W = 170;
  const COLORS = { plain: "#6b7785", message: "#1f77b4", latency: "#9467bd", phy_trace: "#17becf", phy_log: "#2ca02c",
                   trace: "#ff7f0e", event: "#d62728", test: "#8c564b", tick_sync: "#7f7f7f", unknown: "#e377c2", task: "#444" };
  const SLICE = ["#cfe3f7", "#d5efd2", "#f7e1c9", "#e6d8f2", "#f5d3dc", "#d3eeee", "#ece9c7"];
  const laneY = (lane) => RULER + lane * LANE_H;
  const counterY = () => RULER + lanes.length * LANE_H;
  let width = 800, height = 200;
  function resize() {
    width = canvas.clientWidth || 800;
    height = RULER + lanes.length * LANE_H + COUNTER_H;
    const dpr = window.devicePixelRatio || 1;
    canvas.style.height = height + "px";
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    redraw();
  }
  const plotW = () => Math.max(1, width - LABEL_W);
  const xOf = (t) => LABEL_W + ((t - S.window.start) / (S.window.end - S.window.start)) * plotW();
  const tOf = (x) => S.window.start + ((x - LABEL_W) / plotW()) * (S.window.end - S.window.start);
  function lowerBound(t) {
    let lo = 0, hi = N;
    while (lo < hi) { const m = (lo + hi) >> 1; if (T[m] < t) lo = m + 1; else hi = m; }
    return lo;
  }
  function setWindow(a, b) {
    const span = Math.max(100, Math.min(b - a, (full.end - full.start) * 4));
    const mid = (a + b) / 2;
    S.window = { start: mid - span / 2, end: mid + span / 2 };
    redraw();
    saveHash();
  }

  // Times as the ruler shows them: UTC and radio time from the segment the time falls in.
  function segmentAt(t) {
    let lo = 0, hi = D.segments.length - 1, best = -1;
    while (lo <= hi) { const m = (lo + hi) >> 1; if (D.segments[m][0] <= t) { best = m; lo = m + 1; } else hi = m - 1; }
    return best < 0 ? D.segments[0] : D.segments[best];
  }
  const pad = (v, n) => String(v).padStart(n, "0");
  function utcText(t) {
    const s = segmentAt(t);
    if (!s || s[1] === null) return null;
    const us = Math.floor(s[1] + (t - s[0]) / 1000);
    const d = new Date(Math.floor(us / 1000));
    return pad(d.getUTCHours(), 2) + ":" + pad(d.getUTCMinutes(), 2) + ":" + pad(d.getUTCSeconds(), 2) + "." + pad(((us % 1e6) + 1e6) % 1e6, 6);
  }
  function radioText(t) {
    const s = segmentAt(t);
    if (!s || s[2] === null) return null;
    const us = Math.floor(s[2] + (t - s[0]) / 1000) % (4 * 10240000);
    return Math.floor(us / 10240000) + "." + (Math.floor(us / 10000) % 1024) + "." + (Math.floor(us / 1000) % 10) + "." + (us % 1000);
  }
  function durationText(ns) {
    const a = Math.abs(ns);
    return a >= 1e9 ? (ns / 1e9).toFixed(3) + " s" : a >= 1e6 ? (ns / 1e6).toFixed(3) + " ms" : a >= 1e3 ? (ns / 1e3).toFixed(1) + " \u00b5s" : ns.toFixed(0) + " ns";
  }

  let drawPending = false;
  function redraw() {
    if (!drawPending) { drawPending = true; requestAnimationFrame(draw); }
  }
  function draw() {
    drawPending = false;
    const c = S.counts;
    c.marks = c.slices = c.arrows = c.markers = c.counter = 0;
    ctx.clearRect(0, 0, width, height);
    ctx.font = "11px system-ui, sans-serif";
    ctx.textBaseline = "middle";
    // Lanes and their names.
    for (const l of lanes) {
      const y = laneY(l.index);
      ctx.fillStyle = l.index % 2 ? "#f7f8fa" : "#fff";
      ctx.fillRect(0, y, width, LANE_H);
      ctx.fillStyle = "#223";
      ctx.fillText(l.label, 6, y + LANE_H / 2, LABEL_W - 10);
    }
    ctx.fillStyle = "#223";
    ctx.fillText("latency (\u00b5s)", 6, counterY() + COUNTER_H / 2, LABEL_W - 10);
    ctx.save();
    ctx.beginPath();
    ctx.rect(LABEL_W, 0, plotW(), height);
    ctx.clip();
    const { start, end } = S.window;
    const taskFilter = S.filter.task === "" ? null : Number(S.filter.task);
    // Running slices.
    for (let l = 0; l < lanes.length; ++l) {
      if (taskFilter !== null && taskFilter !== l) continue;
      const y = laneY(l) + 3;
      ctx.fillStyle = SLICE[l % SLICE.length];
      let lastX = -1;
      for (const [a, b] of slices[l]) {
        if (b < start || a > end) continue;
        const x0 = Math.max(LABEL_W, xOf(a)), x1 = Math.min(width, xOf(b));
        if (x1 < lastX + 0.5 && x1 - x0 < 1) continue;
        ctx.fillRect(x0, y, Math.max(1, x1 - x0), LANE_H - 6);
        lastX = x1;
        ++c.slices;
      }
    }
    // Markers across all lanes.
    for (const m of markers) {
      if (m.t < start || m.t > end) continue;
      const x = Math.round(xOf(m.t)) + 0.5;
      ctx.strokeStyle = m.name === "damage" || m.name === "reconstruction" || m.name === "fatal" ? "#d62728" : m.name === "end" ? "#000" : "#bbb";
      ctx.beginPath(); ctx.moveTo(x, RULER); ctx.lineTo(x, counterY()); ctx.stroke();
      ++c.markers;
    }
    // Marks: one per pixel column and lane (level of detail).
    const i0 = lowerBound(start), i1 = lowerBound(end + 1);
    const lastPx = new Float64Array(lanes.length).fill(-1e9);
    for (let i = i0; i < i1 && i < N; ++i) {
      if (!pass[i]) continue;
      const role = ROLE[KIND[i]];
      if (role === "task") continue;
      const l = laneRow(i), px = Math.floor(xOf(T[i]));
      if (px === lastPx[l] && !hit[i]) continue;
      lastPx[l] = px;
      const y = laneY(l) + LANE_H / 2;
      ctx.fillStyle = hit[i] ? "#e0a000" : FLAGS[i] & DAMAGE ? "#b00020" : COLORS[role] || COLORS.plain;
      ctx.beginPath(); ctx.moveTo(px + 0.5, y - 6); ctx.lineTo(px + 4.5, y + 5); ctx.lineTo(px - 3.5, y + 5); ctx.closePath(); ctx.fill();
      ++c.marks;
    }
    // Message arrows from the sending to the receiving lane.
    ctx.strokeStyle = "#1f77b4";
    ctx.fillStyle = "#1f77b4";
    for (const [a, b] of arrows) {
      if (T[b] < start || T[a] > end || !pass[a] && !pass[b]) continue;
      const x0 = xOf(T[a]), y0 = laneY(laneRow(a)) + LANE_H / 2, x1 = xOf(T[b]), y1 = laneY(laneRow(b)) + LANE_H / 2;
      ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.stroke();
      const ang = Math.atan2(y1 - y0, x1 - x0);
      ctx.beginPath(); ctx.moveTo(x1, y1);
      ctx.lineTo(x1 - 7 * Math.cos(ang - 0.4), y1 - 7 * Math.sin(ang - 0.4));
      ctx.lineTo(x1 - 7 * Math.cos(ang + 0.4), y1 - 7 * Math.sin(ang + 0.4));
      ctx.closePath(); ctx.fill();
      ++c.arrows;
    }
    // Latency counter as a step chart.
    {
      const base = counterY() + COUNTER_H - 4, h = COUNTER_H - 10;
      ctx.strokeStyle = "#9467bd";
      ctx.beginPath();
      let lastY = null;
      for (const [t, v] of counter) {
        if (t > end) break;
        const x = xOf(t), y = base - (v / counterMax) * h;
        if (lastY === null) ctx.moveTo(Math.max(LABEL_W, x), y);
        else ctx.lineTo(x, lastY);
        ctx.lineTo(x, y);
        lastY = y;
        if (t >= start) ++c.counter;
      }
      if (lastY !== null) ctx.lineTo(width, lastY);
      ctx.stroke();
    }
    // The selection.
    if (S.selection >= 0) {
      const i = S.selection, x = xOf(T[i]), y = laneY(laneRow(i)) + LANE_H / 2;
      ctx.strokeStyle = "#000";
      ctx.setLineDash([3, 3]);
      ctx.beginPath(); ctx.moveTo(x, RULER); ctx.lineTo(x, counterY()); ctx.stroke();
      ctx.setLineDash([]);
      ctx.beginPath(); ctx.arc(x, y, 8, 0, 2 * Math.PI); ctx.stroke();
    }
    ctx.restore();
    drawRuler();
    ++c.draws;
    if (!S.firstDrawMs) S.firstDrawMs = performance.now();
  }
  function drawRuler() {
    const { start, end } = S.window;
    ctx.fillStyle = "#eef1f5";
    ctx.fillRect(0, 0, width, RULER);
    ctx.fillStyle = "#223";
    ctx.fillText("UTC / radio", 6, 10);
    ctx.fillText(durationText(end - start) + " shown", 6, 25);
    const span = end - start, want = (span * 130) / plotW();
    let step = Math.pow(10, Math.ceil(Math.log10(want)));
    if (step / 5 >= want) step /= 5; else if (step / 2 >= want) step /= 2;
    ctx.strokeStyle = "#99a";
    for (let t = Math.ceil(start / step) * step; t <= end; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      if (x < LABEL_W) continue;
      ctx.beginPath(); ctx.moveTo(x, RULER - 6); ctx.lineTo(x, RULER); ctx.stroke();
      const u = utcText(t), r = radioText(t);
      ctx.fillText(u !== null ? u : "+" + durationText(t), x + 3, 10);
      ctx.fillText(r !== null ? r : "", x + 3, 25);
    }
  }

  // Picks the mark nearest to (x, y) within a few pixels, or -1.
  function pick(x, y) {
    const l = Math.floor((y - RULER) / LANE_H);
    if (l < 0 || l >= lanes.length) return -1;
    const a = lowerBound(tOf(x - 6)), b = lowerBound(tOf(x + 6));
    let best = -1, bestD = 7;
    for (let i = a; i < b && i < N; ++i) {
      if (!pass[i] || laneRow(i) !== l || ROLE[KIND[i]] === "task") continue;
      const d = Math.abs(xOf(T[i]) - x);
      if (d < bestD) { bestD = d; best = i; }
    }
    return best;
  }
  S.markPosition = (i) => {
    const r = canvas.getBoundingClientRect();
    return { x: r.left + xOf(T[i]), y: r.top + laneY(laneRow(i)) + LANE_H / 2 };
  };

  let mouseX = -1, drag = null;
  canvas.addEventListener("mousemove", (ev) => {
    mouseX = ev.offsetX;
    if (drag) {
      const dt = ((ev.offsetX - drag.x) / plotW()) * (drag.end - drag.start);
      if (Math.abs(ev.offsetX - drag.x) > 2) drag.moved = true;
      setWindow(drag.start - dt, drag.end - dt);
    }
  });
  canvas.addEventListener("mousedown", (ev) => { drag = { x: ev.offsetX, start: S.window.start, end: S.window.end, moved: false }; });
  window.addEventListener("mouseup", (ev) => {
    if (drag && !drag.moved && ev.target === canvas) {
      const i = pick(ev.offsetX, ev.offsetY);
      if (i >= 0) select(i, false);
    }
    drag = null;
  });
  function zoom(factor, x) {
    const at = x >= LABEL_W ? tOf(x) : (S.window.start + S.window.end) / 2;
    setWindow(at - (at - S.window.start) * factor, at + (S.window.end - at) * factor);
  }
  function pan(fraction) {
    const d = (S.window.end - S.window.start) * fraction;
    setWindow(S.window.start + d, S.window.end + d);
  }
  canvas.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    if (ev.shiftKey || Math.abs(ev.deltaX) > Math.abs(ev.deltaY)) pan((ev.deltaX || ev.deltaY) / 800);
    else zoom(Math.pow(1.0015, ev.deltaY), ev.offsetX);
  }, { passive: false });
  window.addEventListener("keydown", (ev) => {
    if (ev.target instanceof HTMLInputElement || ev.target instanceof HTMLSelectElement || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const k = ev.key.toLowerCase();
    if (k === "w") zoom(0.8, mouseX);
    else if (k === "s") zoom(1.25, mouseX);
    else if (k === "a") pan(-0.2);
    else if (k === "d") pan(0.2);
    else if (k === "0") setWindow(full.start, full.end);
    else return;
    ev.preventDefault();
  });
  window.addEventListener("resize", () => { resize(); renderLog(false); });

  // ---- the bar ----
  const taskSel = document.getElementById("task"), kindSel = document.getElementById("kind");
  for (const l of lanes) taskSel.append(new Option(l.label, String(l.index)));
  D.kinds.map((k, i) => [KNAME[i], i]).sort((a, b) => (a[0] < b[0] ? -1 : 1)).forEach(([name, i]) => kindSel.append(new Option(name, String(i))));
  const filterIn = document.getElementById("filter"), searchIn = document.getElementById("search");
  let filterTimer = 0;
  taskSel.addEventListener("change", () => { S.filter.task = taskSel.value; applyFilter(); });
  kindSel.addEventListener("change", () => { S.filter.kind = kindSel.value; applyFilter(); });
  filterIn.addEventListener("input", () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => { S.filter.text = filterIn.value; applyFilter(); }, 150);
  });
  searchIn.addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter") return;
    if (searchIn.value !== S.search.text) { S.search.text = searchIn.value; applySearch(); renderLog(true); redraw(); }
    nextHit(ev.shiftKey ? -1 : 1);
  });
  searchIn.addEventListener("input", () => { S.search.text = searchIn.value; applySearch(); renderLog(true); redraw(); });
  document.getElementById("next").addEventListener("click", () => nextHit(1));
  document.getElementById("prev").addEventListener("click", () => nextHit(-1));
  const run = D.run || [];
  const end = run.find((o) => o.type === "end");
  document.getElementById("status").textContent = N + " entries, " + (lanes.length - 1) + " tasks, " + arrows.length + " message arrows" + (end && end.status ? ", status " + end.status : "");

  // ---- the place in the URL fragment: #sel=ENTRY&from=NS&to=NS ----
  let hashTimer = 0;
  function saveHash() {
    clearTimeout(hashTimer);
    hashTimer = setTimeout(() => {
      const h = "#sel=" + S.selection + "&from=" + Math.round(S.window.start) + "&to=" + Math.round(S.window.end);
      try { history.replaceState(null, "", h); } catch (e) { /* a page without history keeps its place in memory */ }
    }, 100);
  }
  function loadHash() {
    const p = new URLSearchParams(location.hash.slice(1));
    const from = Number(p.get("from")), to = Number(p.get("to")), sel = Number(p.get("sel"));
    if (p.has("from") && p.has("to") && isFinite(from) && isFinite(to) && to > from) S.window = { start: from, end: to };
    if (p.has("sel") && Number.isInteger(sel) && sel >= 0 && sel < N) select(sel, false);
  }
  S.select = (i) => select(i, true);
  S.setWindow = setWindow;
  S.setFilter = (f) => {
    Object.assign(S.filter, f);
    taskSel.value = S.filter.task; kindSel.value = S.filter.kind; filterIn.value = S.filter.text;
    applyFilter();
  };
  S.setSearch = (text) => { searchIn.value = text; S.search.text = text; applySearch(); renderLog(true); redraw(); };
  S.nextHit = nextHit;
  S.filteredRows = () => Array.from(rows);

  resize();
  loadHash();
  renderLog(true);
  S.loadMs = performance.now() - t0;
  S.ready = true;
})();
