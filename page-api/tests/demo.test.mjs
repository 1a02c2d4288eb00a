// The page-API demo (examples/page) in headless Chromium, through the generated client: its
// buttons make the calls the helper serves, with the arguments it decodes, and the frames sent
// on its channel reach the meter. A stand-in bridge plays window.shell: it records each call as
// the shell receives it (arguments as JSON) and sends frames on the page's channel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { chromiumLaunchOptions } from "../../testing/browser.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const demo = path.join(here, "../../examples/page");
const pkg = path.resolve(process.env.HALVORINE_PAGE_API ?? path.join(here, "../../build/ci/page-api"));
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript" };

// What the shell's bridge offers, before any page script runs.
function standInBridge() {
  const channels = new Map();
  window.calls = [];
  class Channel {
    static #next = 1;
    constructor(onmessage) { this.id = Channel.#next++; this.onmessage = onmessage; channels.set(this.id, this); }
    toJSON() { return { $channel: this.id }; }
  }
  const answers = {
    list_tap_targets: [{ id: "system", name: "System output (everything you hear)", is_default: true }],
    probe_tap_levels: [{ id: "system", peak: 0.5 }],
  };
  window.sendFrame = (id, bytes) => channels.get(id).onmessage(bytes);
  window.shell = Object.freeze({
    Channel,
    invoke: (command, args) => {
      window.calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      return Promise.resolve(answers[command] ?? null);
    },
  });
}

let server, origin, browser;
before(async () => {
  assert.ok(fs.existsSync(path.join(pkg, "remote.js")), `no generated client at ${pkg}: build first`);
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const [root, rel] = url.pathname.startsWith("/page-api/")
      ? [pkg, url.pathname.slice("/page-api/".length)]
      : [demo, url.pathname === "/" ? "index.html" : url.pathname.slice(1)];
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" }).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch(chromiumLaunchOptions());
});
after(async () => {
  await browser?.close();
  server?.close();
});

test("the demo lists, starts, meters and stops through the client", async () => {
  const page = await (await browser.newContext()).newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(standInBridge);
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.getElementById("start").onclick !== null);

  await page.click("#list");
  await page.waitForFunction(() => document.getElementById("targets").textContent.includes("system"));
  await page.click("#probe");
  await page.click("#start");
  await page.waitForFunction(() => document.getElementById("status").textContent === "capturing");
  const calls = await page.evaluate(() => window.calls);
  assert.deepEqual(calls, [
    { command: "list_tap_targets", args: null },
    { command: "probe_tap_levels", args: { durMs: 500 } },
    { command: "start_remote_tap", args: { targetId: "system", onFrames: { $channel: 1 } } },
  ]);

  // Two frames of full-scale samples (32767 is 255, 127 low byte first), as the pump sends them.
  const frame = Array.from({ length: 1600 }, () => [255, 127]).flat();
  await page.evaluate((f) => { window.sendFrame(1, f); window.sendFrame(1, f); }, frame);
  assert.equal(await page.textContent("#frames"), "2");
  assert.equal(await page.textContent("#dbfs"), "0.0 dBFS");

  await page.click("#stop");
  await page.waitForFunction(() => document.getElementById("status").textContent === "stopped");
  assert.deepEqual((await page.evaluate(() => window.calls)).at(-1), { command: "stop_remote_tap", args: null });
  assert.deepEqual(errors, []);
});
