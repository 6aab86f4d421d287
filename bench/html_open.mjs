#!/usr/bin/env node
// Opens a --html page in headless Chromium and prints one line of measures, for quarnel_bench_html:
//   first_draw_ms  navigation start to the first drawn timeline (the viewer's own clock)
//   ready_ms       the same to the end of the viewer's set-up
//   heap_mb        the page's JavaScript heap in use; renderer_rss_mb the resident memory of the page's
//                  process; rss_mb that of every browser process together (shared pages counted in each)
//   json_ms / base64_ms  the columns of this very page decoded from their JSON text, and from base64 of
//                  the same columns as typed arrays (built in the page beforehand, not timed)
//   node bench/html_open.mjs PAGE.html VIEWER_DIR
import { createRequire } from "node:module";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";

const [file, viewer] = process.argv.slice(2);
const require = createRequire(path.resolve(viewer, "package.json"));
const puppeteer = require("puppeteer-core");
const userDir = fs.mkdtempSync(path.join(os.tmpdir(), "html-bench-profile-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", `--user-data-dir=${userDir}`];
if (process.getuid?.() === 0) args.push("--no-sandbox");

// Resident memory of a process and its descendants, from /proc.
function treeRssMb(root) {
  const kids = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  let kb = 0, renderer = 0;
  const walk = (pid) => {
    try {
      const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] || 0);
      kb += rss;
      if (fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) renderer = Math.max(renderer, rss);
    } catch { /* gone */ }
    for (const k of kids.get(pid) || []) walk(k);
  };
  walk(root);
  return { all: kb / 1024, renderer: renderer / 1024 };
}

const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 820 });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto("file://" + path.resolve(file), { timeout: 120000 });
  await page.waitForFunction(() => window.quarnelViewer?.ready && window.quarnelViewer.counts.draws > 0, { timeout: 120000 });
  const m = await page.evaluate(() => ({ first: window.quarnelViewer.firstDrawMs, ready: window.quarnelViewer.loadMs,
                                          entries: window.quarnelViewer.entries, marks: window.quarnelViewer.counts.marks }));
  const heap = (await page.metrics()).JSHeapUsedSize / 1e6;
  const rss = treeRssMb(browser.process().pid);
  // Scrolling the log to its middle and back draws only the rows in view.
  const rows = await page.evaluate(async () => {
    const log = document.getElementById("log");
    log.scrollTop = log.scrollHeight / 2;
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    return document.querySelectorAll(".row").length;
  });
  // The viewer drops its data elements once read: their text comes from the file.
  const html = fs.readFileSync(file, "latin1");
  const tag = '<script type="application/json" id="quarnel-data">';
  const from = html.indexOf(tag) + tag.length, dataText = html.slice(from, html.indexOf("</script>", from));
  const formats = await page.evaluate((text) => {
    const numeric = ["t", "lane", "kind", "flags", "addr", "mid", "msg", "val", "dump"];
    let t = performance.now();
    const d = JSON.parse(text);
    const cols = numeric.map((k) => Float64Array.from(d[k], (v) => (v === null ? NaN : v)));
    const jsonMs = performance.now() - t;
    // The same columns as base64 of typed arrays (eight bytes a number, as the times need), and
    // the rest of the data (strings, lanes, the run's objects) as JSON beside them.
    const rest = JSON.stringify(Object.fromEntries(Object.entries(d).filter(([k]) => !numeric.includes(k))));
    const b64 = cols.map((c) => {
      const bytes = new Uint8Array(c.buffer);
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    });
    t = performance.now();
    JSON.parse(rest);
    const back = b64.map((s) => {
      const bin = atob(s);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
      return new Float64Array(bytes.buffer);
    });
    const b64Ms = performance.now() - t;
    return { jsonMs, b64Ms, jsonChars: text.length, b64Chars: b64.reduce((n, s) => n + s.length, 0) + rest.length, same: back[0][back[0].length - 1] === cols[0][cols[0].length - 1] };
  }, dataText);
  console.log(JSON.stringify({ first_draw_ms: m.first, ready_ms: m.ready, entries: m.entries, marks: m.marks, heap_mb: heap,
                               rss_mb: rss.all, renderer_rss_mb: rss.renderer, rows_in_dom: rows, json_ms: formats.jsonMs, base64_ms: formats.b64Ms,
                               json_mb: formats.jsonChars / 1e6, base64_mb: formats.b64Chars / 1e6, errors }));
} finally {
  await browser.close();
  fs.rmSync(userDir, { recursive: true, force: true });
}
