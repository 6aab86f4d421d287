#!/usr/bin/env node
// Renders the timeline of a dump in a real trace viewer and saves the picture: decodes the dump with
// --timeline, serves speedscope (its npm package) and the timeline on 127.0.0.1, opens them in
// headless Chromium (Debian's package) and takes a screenshot. Fails (status 1) when the viewer
// reports an import error, or when it draws no task track: no profile named like a task track of
// the file, or no coloured slice in its flame chart.
//
//   node scripts/timeline_view.mjs [--quarnel BIN] [--viewer DIR] [--png OUT.png] [--keep FILE.json]
//                                  -- DECODE OPTIONS...
//
// The decode options are quarnel's (the dump with -b or -c, -csv, -o, ...), run from the current
// folder; --timeline is added. BIN defaults to build/quarnel, DIR (the folder where
// scripts/setup.sh installed tests/viewer/package.json) to build-viewer, OUT to timeline.png.
// Needs no network: everything is served from this machine.
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import * as fs from "node:fs";
import * as http from "node:http";
import * as os from "node:os";
import * as path from "node:path";
import * as zlib from "node:zlib";

function fail(message) {
  console.error("timeline_view: " + message);
  process.exit(1);
}

function parseArgs(argv) {
  const opts = { quarnel: "build/quarnel", viewer: "build-viewer", png: "timeline.png", keep: null, decode: [] };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a === "--") {
      opts.decode = argv.slice(i + 1);
      break;
    }
    const key = { "--quarnel": "quarnel", "--viewer": "viewer", "--png": "png", "--keep": "keep" }[a];
    if (!key || i + 1 >= argv.length) fail("usage: timeline_view.mjs [--quarnel BIN] [--viewer DIR] [--png OUT] [--keep FILE] -- DECODE OPTIONS");
    opts[key] = argv[++i];
  }
  if (opts.decode.length === 0) fail("no decode options after --");
  return opts;
}

// The names of the task tracks of a timeline: thread names of tracks that hold a slice.
function taskTracks(timeline) {
  const names = new Map(), sliced = new Set();
  for (const e of timeline.traceEvents) {
    const track = `${e.pid}:${e.tid}`;
    if (e.ph === "M" && e.name === "thread_name") names.set(track, e.args.name);
    if (e.ph === "B" || e.ph === "X") sliced.add(track);
  }
  return [...sliced].map((t) => names.get(t)).filter((n) => n);
}

// RGBA pixels of a PNG as Chromium writes it (8-bit RGB or RGBA, not interlaced).
function decodePng(buf) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at), type = buf.toString("latin1", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0 || (data[9] !== 2 && data[9] !== 6)) fail("unexpected PNG format");
      channels = data[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      idat.push(data);
    }
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? line[x - channels] : 0, b = prev[x], c = x >= channels ? prev[x - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + add) & 0xff;
    }
    for (let x = 0; x < width; ++x) {
      out[(y * width + x) * 4] = line[x * channels];
      out[(y * width + x) * 4 + 1] = line[x * channels + 1];
      out[(y * width + x) * 4 + 2] = line[x * channels + 2];
    }
    prev = line;
  }
  return { width, height, rgba: out };
}

// Pixels of clearly saturated colour (the flame chart's slices) below the toolbar.
function colouredPixels(png, fromY) {
  let n = 0;
  for (let y = fromY; y < png.height; ++y) {
    for (let x = 0; x < png.width; ++x) {
      const i = (y * png.width + x) * 4;
      const r = png.rgba[i], g = png.rgba[i + 1], b = png.rgba[i + 2];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 40) ++n;
    }
  }
  return n;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const release = path.join(opts.viewer, "node_modules", "speedscope", "dist", "release");
  if (!fs.existsSync(path.join(release, "index.html"))) fail(`no speedscope in ${opts.viewer}: run scripts/setup.sh`);
  const require = createRequire(path.resolve(opts.viewer, "package.json"));
  const puppeteer = require("puppeteer-core");

  const work = fs.mkdtempSync(path.join(os.tmpdir(), "timeline-view-"));
  const timelinePath = opts.keep ? path.resolve(opts.keep) : path.join(work, "timeline.json");
  const run = spawnSync(opts.quarnel, [...opts.decode, "--timeline", timelinePath], { stdio: ["ignore", "ignore", "inherit"] });
  if (run.status !== 0) fail(`quarnel ended with status ${run.status}`);
  const timeline = JSON.parse(fs.readFileSync(timelinePath, "utf8"));
  const tracks = taskTracks(timeline);
  if (tracks.length === 0) fail("the timeline holds no task track");

  // speedscope's files and the timeline, from this machine only.
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    const file = url.pathname === "/timeline.json" ? timelinePath : path.join(release, path.normalize(url.pathname));
    if (!file.startsWith(release) && file !== timelinePath) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json",
                      ".wasm": "application/wasm", ".png": "image/png", ".woff2": "font/woff2" };
      res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" }).end(data);
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;

  const problems = [];
  let drawn = 0;
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-first-run",
           "--disable-dev-shm-usage"],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 360 });
    // speedscope reports a file it cannot import with alert() and logs the reason.
    page.on("dialog", async (d) => {
      problems.push(`viewer dialog: ${d.message()}`);
      await d.dismiss();
    });
    page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
    page.on("console", (msg) => {
      if (msg.type() === "error" || /Failed to load format/.test(msg.text())) problems.push(`console: ${msg.text()}`);
    });
    await page.goto(`${base}/index.html#profileURL=${encodeURIComponent(base + "/timeline.json")}`);
    // Loaded when the toolbar names a task track (the profile shown is the first one).
    const named = await page
      .waitForFunction((names) => names.some((n) => document.body.innerText.includes(n)), { timeout: 90000 }, tracks)
      .then(() => true, () => false);
    await new Promise((ok) => setTimeout(ok, 500));
    await page.screenshot({ path: opts.png });
    if (!named) problems.push(`no task track named in the viewer (expected one of ${tracks.join(", ")})`);
    // The flame chart's slices are coloured, below the toolbar and the overview.
    drawn = colouredPixels(decodePng(fs.readFileSync(opts.png)), 130);
    if (drawn < 200) problems.push(`the flame chart shows no slice (${drawn} coloured pixels)`);
  } finally {
    await browser.close();
    server.close();
    if (!opts.keep) fs.rmSync(work, { recursive: true, force: true });
  }
  if (problems.length) fail(problems.join("\n"));
  console.log(`timeline_view: ${tracks.length} task track(s) drawn (${drawn} coloured pixels), picture in ${opts.png}`);
}

main().catch((err) => fail(err.stack || String(err)));
