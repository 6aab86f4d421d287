#!/usr/bin/env node
// The --html page of a dump in headless Chromium, checked as a person would look at it: the lanes
// and their names, the message arrows, the log beside the timeline (virtual, synchronised both
// ways), the detail pane of a clicked message, filters and search, zoom and pan, the place in the
// URL fragment; no console error and no request for anything but the page itself. What the page
// should show is computed from the JSON Lines and the text of the same run, never written here.
//
//   node tests/viewer/html_view.mjs --quarnel BIN --viewer DIR [--png OUT.png] -- DECODE OPTIONS...
//
// The decode options name their files relative to the current folder; the files are copied into a
// temporary folder first and the program runs there. DIR is where scripts/setup.sh installed
// tests/viewer/package.json (puppeteer-core).
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";

const problems = [];
function check(ok, what) {
  if (!ok) problems.push(what);
  return ok;
}
function fail(message) {
  console.error("html_view: " + message);
  process.exit(1);
}

function parseArgs(argv) {
  const opts = { quarnel: "build/quarnel", viewer: "build-viewer", png: null, decode: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--") { opts.decode = argv.slice(i + 1); break; }
    const key = { "--quarnel": "quarnel", "--viewer": "viewer", "--png": "png" }[argv[i]];
    if (!key || i + 1 >= argv.length) fail("usage: html_view.mjs [--quarnel BIN] [--viewer DIR] [--png OUT] -- DECODE OPTIONS");
    opts[key] = argv[++i];
  }
  return opts;
}

// What the page should show, from the JSON Lines of the same run.
function expected(jsonl) {
  const entries = jsonl.split("\n").filter((l) => l).map((l) => JSON.parse(l)).filter((o) => o.type === "entry");
  const lanes = [];
  for (const e of entries) if (e.task && !lanes.some((l) => l.address === e.task)) lanes.push({ address: e.task, name: e.task_name || "" });
  // A MsgSent pairs with the next MsgRcvd of the same address and message id.
  const pending = new Map(), arrows = [];
  entries.forEach((e, i) => {
    if (e.kind !== "MsgSent" && e.kind !== "MsgRcvd") return;
    const key = e.fields.address + ":" + e.fields.message_id;
    if (e.kind === "MsgSent") pending.set(key, i);
    else if (pending.has(key)) { arrows.push([pending.get(key), i]); pending.delete(key); }
  });
  return { entries, lanes, arrows };
}

// The payload leaves of a message in the text output: "name = value" lines between the message's
// line and the end of its dump, as the detail pane should show them ("name = 0x.. = 12" shows 12).
function textLeaves(text, messageLine) {
  const lines = text.split("\n");
  const at = lines.indexOf(messageLine);
  const leaves = [];
  let depth = 0;
  for (let k = at + 1; k < lines.length; ++k) {
    const l = lines[k].trim();
    if (l === "{") { ++depth; continue; }
    if (l === "}") { if (--depth <= 0) break; continue; }
    const m = /^(\S+) = (.+)$/.exec(l);
    if (!m) continue;
    const parts = m[2].split(" = ");
    if (parts.length >= 2 && /^0x[0-9A-Fa-f]+$/.test(parts[0])) parts.shift();
    leaves.push(m[1] + " = " + parts.join(" = "));
  }
  return leaves;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const require = createRequire(path.resolve(opts.viewer, "package.json"));
  const puppeteer = require("puppeteer-core");
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "html-view-"));
  // The inputs, copied: the program reads only them and writes only into the folder.
  const decode = opts.decode.map((a) => {
    if (a.startsWith("-") || !fs.existsSync(a)) return a;
    const to = path.join(work, path.basename(a));
    fs.copyFileSync(a, to);
    return path.basename(a);
  });
  const run = spawnSync(path.resolve(opts.quarnel), [...decode, "--html", "page.html", "--json", "run.jsonl"],
                        { cwd: work, encoding: "utf8", maxBuffer: 1 << 28 });
  if (run.status !== 0) fail(`quarnel ended with status ${run.status}: ${run.stderr}`);
  const want = expected(fs.readFileSync(path.join(work, "run.jsonl"), "utf8"));
  const text = run.stdout;
  const pageUrl = "file://" + path.join(work, "page.html");

  const userDir = fs.mkdtempSync(path.join(os.tmpdir(), "html-view-profile-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", `--user-data-dir=${userDir}`];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, args });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 820 });
    page.on("console", (m) => { if (m.type() === "error" || m.type() === "warn") problems.push(`console ${m.type()}: ${m.text()}`); });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
    page.on("request", (r) => { if (r.url().split("#")[0] !== pageUrl) problems.push(`request: ${r.url()}`); });
    const ready = () => page.waitForFunction(() => window.quarnelViewer?.ready && window.quarnelViewer.counts.draws > 0, { timeout: 60000 });
    const frame = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    const state = () => page.evaluate(() => {
      const s = window.quarnelViewer;
      return { window: s.window, selection: s.selection, rows: s.rows, counts: s.counts, lanes: s.lanes, arrows: s.arrows,
               search: s.search, entries: s.entries };
    });
    await page.goto(pageUrl);
    await ready();
    let s = await state();

    // Lanes: the walk's own, then one per task in order of appearance, named by its symbol.
    check(s.entries === want.entries.length, `entries: ${s.entries}, the JSON Lines hold ${want.entries.length}`);
    const lanes = s.lanes.slice(1).map((l) => ({ address: l.address, name: l.name }));
    check(JSON.stringify(lanes) === JSON.stringify(want.lanes), `lanes ${JSON.stringify(lanes)}, expected ${JSON.stringify(want.lanes)}`);
    check(s.lanes.every((l) => l.label.includes(l.name)), "a lane label without its task's name");
    check(s.counts.slices > 0 || !want.entries.some((e) => /^Task|EIDTaskSwitch/.test(e.kind)), "no running slice drawn");
    // Arrows: those the data holds, from the sending to the receiving lane.
    const arrows = s.arrows.map((a) => [a.from, a.to]);
    check(JSON.stringify(arrows) === JSON.stringify(want.arrows), `arrows ${JSON.stringify(arrows)}, expected ${JSON.stringify(want.arrows)}`);
    for (const a of s.arrows) {
      const laneOf = (i) => 1 + want.lanes.findIndex((l) => l.address === want.entries[i].task);
      check(a.fromLane === laneOf(a.from) && a.toLane === laneOf(a.to), `arrow ${a.from}->${a.to} between the wrong lanes`);
    }
    check(s.counts.arrows === want.arrows.length, `arrows drawn ${s.counts.arrows}, expected ${want.arrows.length}`);
    check(s.counts.marks > 0, "no mark drawn");

    // The log is virtual: only the rows in view exist, each the first line of its entry's text.
    const rows = await page.$$eval(".row", (r) => r.map((e) => ({ i: Number(e.dataset.index), text: e.textContent })));
    const logHeight = await page.$eval("#log", (e) => e.clientHeight);
    check(rows.length === s.counts.rowsInDom && rows.length <= Math.ceil(logHeight / 18) + 5, `${rows.length} rows in the DOM`);
    const textLines = new Set(text.split("\n"));
    for (const r of rows) {
      const e = want.entries[r.i];
      // A long line is cut in the row (the detail pane has it whole); a tick sync has no text line.
      const cut = r.text.endsWith("\u2026") ? r.text.slice(0, -1) : null;
      check(textLines.has(r.text) || (cut && [...textLines].some((l) => l.startsWith(cut))) ||
            (r.text.startsWith("(" + e.kind) && e.kind === "EIDTickSync"), `log row ${r.i} "${r.text}" is no line of the text output`);
    }

    // A clicked message row: its payload values in the detail pane, as the text output has them.
    const msg = want.entries.findIndex((e) => (e.kind === "MsgRcvd" || e.kind === "MsgSent") && e.payload);
    if (check(msg >= 0, "the data holds no message with a payload")) {
      await page.evaluate((i) => { document.getElementById("log").scrollTop = 0; window.quarnelViewer.setFilter({ task: "", kind: "", text: "" }); }, msg);
      await frame();
      const row = await page.$(`.row[data-index="${msg}"]`);
      if (check(row, `no log row for entry ${msg}`)) {
        const line = await row.evaluate((e) => e.textContent);
        await row.click();
        await frame();
        s = await state();
        check(s.selection === msg, `selection ${s.selection} after clicking row ${msg}`);
        const centre = (s.window.start + s.window.end) / 2;
        const t = await page.evaluate((i) => window.quarnelViewer.markPosition(i), msg);
        check(Math.abs(t.x - (await page.$eval("#timeline", (c) => { const r = c.getBoundingClientRect(); return r.left + 170 + (r.width - 170) / 2; }))) < 2,
              `the timeline is not centred on the selected entry (window centre ${centre})`);
        // Each leaf of the tree by the name the text gives it: array elements carry their indices.
        const leaves = await page.$$eval("#detail ul.payload li", (li) => li.filter((e) => !e.querySelector("ul")).map((e) => {
          let name = e.firstChild.textContent;
          for (let up = e.parentElement.closest("li"); up && name.startsWith("["); up = up.parentElement.closest("li"))
            name = up.firstChild.textContent + name;
          return [name, e.childNodes[1].textContent.slice(3)];
        }));
        // In order: a member name repeats in every element of an array of structures.
        let next = 0;
        const fromText = textLeaves(text, line);
        check(fromText.length > 3, `the text output holds no payload for "${line}"`);
        for (const leaf of fromText) {
          const name = leaf.slice(0, leaf.indexOf(" = ")), value = leaf.slice(leaf.indexOf(" = ") + 3);
          const element = /^(.*)\[(\d+)\]$/.exec(name), number = /^(-?[0-9.]+)( = '.')?$/.exec(value);
          const agrees = ([n, v]) => {
            if (n === name && (v === value || (number && Number(v) === Number(number[1])))) return true;
            // A character array shows as its string: the element is its character there, 0 after it.
            if (!element || !number || n !== element[1] || !/^".*"$/.test(v)) return false;
            return (JSON.parse(v).charCodeAt(Number(element[2])) || 0) === Number(number[1]);
          };
          let k = next;
          while (k < leaves.length && !agrees(leaves[k])) ++k;
          if (check(k < leaves.length, `payload leaf "${leaf}" not in the detail pane after leaf ${next}`))
            next = leaves[k][1].startsWith('"') && element ? k : k + 1;
        }
      }
    }

    // A formatted trace: its format string and arguments.
    const fmt = want.entries.findIndex((e) => e.kind === "EIDFormatted" && e.fields.format);
    if (fmt >= 0) {
      await page.evaluate((i) => window.quarnelViewer.select(i), fmt);
      await frame();
      const format = await page.$eval("#detail pre.format", (e) => e.textContent).catch(() => null);
      check(format === want.entries[fmt].fields.format, `format "${format}" in the detail pane`);
      const detail = await page.$eval("#detail", (e) => e.textContent);
      for (const a of want.entries[fmt].fields.args) check(detail.includes(String(a)), `argument ${a} not in the detail pane`);
    }

    // A clicked mark: its entry is selected and its log line shown and marked.
    const sent = want.entries.findIndex((e) => e.kind === "EIDFormatted");
    if (sent >= 0) {
      await page.evaluate((i) => { const s = window.quarnelViewer; const t = s.window; s.select(i); }, sent);
      await page.evaluate(() => { document.getElementById("log").scrollTop = 1e9; });
      await frame();
      const p = await page.evaluate((i) => window.quarnelViewer.markPosition(i), sent);
      await page.evaluate(() => window.quarnelViewer.select(-1));
      await frame();
      await page.mouse.click(p.x, p.y);
      await frame();
      s = await state();
      check(s.selection === sent, `clicking the mark of entry ${sent} selected ${s.selection}`);
      const selRow = await page.$$eval(".row.sel", (r) => r.map((e) => Number(e.dataset.index)));
      check(selRow.length === 1 && selRow[0] === sent, `the log shows no selected line for entry ${sent} (${selRow})`);
    }

    // Filters: by kind, by task, by text; the counts against the JSON Lines and the text output.
    const kindCount = new Map();
    for (const e of want.entries) kindCount.set(e.kind, (kindCount.get(e.kind) || 0) + 1);
    const kinds = await page.$$eval("#kind option", (o) => o.map((x) => [x.value, x.textContent]));
    for (const [value, name] of kinds.filter(([v]) => v !== "")) {
      await page.select("#kind", value);
      await frame();
      s = await state();
      check(s.rows === kindCount.get(name), `kind ${name}: ${s.rows} rows, the JSON Lines hold ${kindCount.get(name)}`);
      const shownKinds = await page.$$eval(".row", (r) => r.map((e) => window.quarnelViewer.entry(Number(e.dataset.index)).kind));
      check(shownKinds.every((k) => k === name), `kind ${name}: other kinds in the log`);
    }
    await page.select("#kind", "");
    for (let l = 0; l < want.lanes.length; ++l) {
      await page.select("#task", String(l + 1));
      await frame();
      s = await state();
      const n = want.entries.filter((e) => e.task === want.lanes[l].address).length;
      check(s.rows === n, `task ${want.lanes[l].name}: ${s.rows} rows, the JSON Lines hold ${n}`);
    }
    await page.select("#task", "");
    // Text: the words of entry lines of the text output (a line that begins with "<" is an entry's).
    const entryLines = text.split("\n").filter((l) => l.startsWith("<"));
    for (const needle of ["pusch", "Msg", "no such text anywhere"]) {
      await page.$eval("#filter", (e) => { e.value = ""; });
      await page.type("#filter", needle);
      await page.waitForFunction((n) => window.quarnelViewer.filter.text === n, {}, needle);
      await frame();
      s = await state();
      const n = entryLines.filter((l) => l.toLowerCase().includes(needle.toLowerCase())).length;
      check(s.rows === n, `filter "${needle}": ${s.rows} rows, the text output has ${n} entry lines`);
    }
    await page.evaluate(() => window.quarnelViewer.setFilter({ text: "" }));
    // Search: hits counted, Enter goes from hit to hit.
    await page.type("#search", "cell");
    await frame();
    s = await state();
    const hits = entryLines.filter((l) => l.toLowerCase().includes("cell")).length;
    check(s.search.hits === hits, `search "cell": ${s.search.hits} hits, the text output has ${hits}`);
    await page.focus("#search");
    await page.keyboard.press("Enter");
    await frame();
    const firstHit = (await state()).selection;
    await page.keyboard.press("Enter");
    await frame();
    const secondHit = (await state()).selection;
    check(hits < 2 || (firstHit >= 0 && secondHit > firstHit), `Enter moved from hit ${firstHit} to ${secondHit}`);
    await page.evaluate(() => window.quarnelViewer.setSearch(""));

    // Zoom and pan: W/S around the mouse, A/D by a fifth, the wheel.
    await page.evaluate(() => document.activeElement.blur());
    const box = await page.$eval("#timeline", (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width }; });
    const mx = box.x + 170 + (box.w - 170) * 0.25;
    await page.mouse.move(mx, box.y + 60);
    const before = (await state()).window;
    const tAt = (w, x) => w.start + ((x - box.x - 170) / (box.w - 170)) * (w.end - w.start);
    await page.keyboard.press("w");
    await frame();
    let after = (await state()).window;
    check(Math.abs((after.end - after.start) - 0.8 * (before.end - before.start)) < 1, "W did not zoom in by a fifth");
    check(Math.abs(tAt(after, mx) - tAt(before, mx)) < (before.end - before.start) / (box.w - 170), "W did not zoom around the mouse");
    await page.keyboard.press("s");
    await page.keyboard.press("d");
    await frame();
    after = (await state()).window;
    check(Math.abs(after.start - (before.start + 0.2 * (before.end - before.start))) < (before.end - before.start) * 1e-6, "S then D did not give the window moved by a fifth");
    await page.keyboard.press("a");
    await page.mouse.wheel({ deltaY: -200 });
    await frame();
    after = (await state()).window;
    check(after.end - after.start < before.end - before.start, "the wheel did not zoom in");

    // The place in the URL fragment: reopened, the page shows the same selection and window.
    await page.evaluate((i) => window.quarnelViewer.select(i), Math.min(3, want.entries.length - 1));
    await new Promise((ok) => setTimeout(ok, 300));
    s = await state();
    const url = page.url();
    check(/#sel=\d+&from=-?\d+&to=-?\d+$/.test(url), `no place in the URL fragment: ${url}`);
    await page.goto("about:blank");
    await page.goto(url);
    await ready();
    const again = await state();
    check(again.selection === s.selection, `reopened with selection ${again.selection}, left at ${s.selection}`);
    check(Math.abs(again.window.start - s.window.start) <= 1 && Math.abs(again.window.end - s.window.end) <= 1, "reopened with another window");

    if (opts.png) {
      // The whole run, the first message selected.
      await page.evaluate((m) => { const s = window.quarnelViewer; if (m >= 0) s.select(m); s.setWindow(-0.02 * s.window.end, 1.02 * s.window.end); }, msg);
      await page.evaluate(() => { const s = window.quarnelViewer; const t = s.entries; s.setWindow(-1e6, Math.max(2e6, 1.04 * (s.window.end))); });
      await frame();
      await page.screenshot({ path: opts.png });
    }
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(userDir, { recursive: true, force: true });
  }
  if (problems.length) fail(problems.join("\n"));
  console.log(`html_view: ${want.entries.length} entries, ${want.lanes.length} task lanes, ${want.arrows.length} arrows: all as the data holds`);
}

main().catch((err) => fail(err.stack || String(err)));
