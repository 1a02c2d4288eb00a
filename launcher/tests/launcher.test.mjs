// The launcher page in headless Chromium, served over http://127.0.0.1 like any page.
// Nothing leaves the machine: the font host is cut off and the redirect to the workspace
// is answered by the test itself.
import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { chromiumLaunchOptions } from "../../testing/browser.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const config = JSON.parse(fs.readFileSync(path.join(here, "../../app/config/halvorine.json"), "utf8"));
const PRODUCT = config.domains.product;
const SISTER = config.domains.sisterBrand;
const KEY = "halvorine.workspace";
const INVALID = "Enter a valid workspace name.";

const pagePath = process.env.HALVORINE_LAUNCHER_HTML ?? path.join(here, "../../build/ci/launcher/index.html");
const pageBody = fs.readFileSync(pagePath);

let server, origin, browser;
let context, page, hosted, fontRequests;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/" || url.pathname === "/index.html")
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(pageBody);
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch(chromiumLaunchOptions());
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Timers of a page opened with `paused` run only when the test advances its clock, so the
// redirect delay is checked to the millisecond however loaded the machine is.
const T0 = new Date("2026-01-01T00:00:00Z");
async function load(query, paused) {
  if (paused) {
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(new Date(T0.getTime() + 1000));
  }
  await page.goto(`${origin}/${query}`, { waitUntil: "domcontentloaded" });
}

// A fresh profile per test. `fonts` says what the font host does: "abort" (unreachable at
// once) or "hang" (never answers).
async function open({ query = "", init, fonts = "abort", paused = false } = {}) {
  context = await browser.newContext();
  hosted = [];
  fontRequests = [];
  await context.route("**/*", async (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (/^https:\/\/fonts\.(googleapis|gstatic)\.com\//.test(url)) {
      fontRequests.push(url);
      if (fonts === "abort") return route.abort("internetdisconnected");
      return; // left pending
    }
    hosted.push({ url, at: Date.now(), isNavigation: route.request().isNavigationRequest() });
    return route.fulfill({ status: 200, contentType: "text/html", body: "<title>hosted</title>hosted" });
  });
  page = await context.newPage();
  if (init) await page.addInitScript(init);
  await load(query, paused);
  return page;
}

// The next start of the application: a new page in the same profile.
async function reopen({ query = "", paused = false } = {}) {
  const next = await context.newPage();
  await page.close();
  page = next;
  await load(query, paused);
}

afterEach(async () => {
  await context?.close();
  context = null;
});

const visible = (id) => page.locator(`#${id}`).isVisible();
const text = (id) => page.locator(`#${id}`).textContent();
const stored = () => page.evaluate((key) => localStorage.getItem(key), KEY);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function view() {
  const [prompt, connecting] = [await visible("prompt"), await visible("connecting")];
  assert.ok(prompt !== connecting, "exactly one view is shown");
  return prompt ? "prompt" : "connecting";
}

test("the page shows its elements and texts and starts on the prompt", async () => {
  const html = pageBody.toString();
  assert.match(html, /<section id="prompt" hidden>/);
  assert.match(html, /<section id="connecting" hidden>/);
  await open();
  assert.equal(await page.title(), "Halvorine");
  assert.equal(await view(), "prompt");
  assert.equal(await page.locator("#prompt h1").textContent(), "Open your workspace");
  assert.equal((await page.locator("#prompt p.lead").textContent()).trim(), "Enter your Halvorine workspace to sign in.");
  const input = page.locator("#form #workspace");
  assert.equal(await input.getAttribute("placeholder"), "yourcompany");
  assert.equal(await input.getAttribute("aria-label"), "Workspace");
  assert.equal(await input.getAttribute("autocapitalize"), "off");
  assert.equal(await input.getAttribute("autocorrect"), "off");
  assert.equal(await input.getAttribute("spellcheck"), "false");
  assert.equal(await page.locator("#form .suffix").textContent(), `.${PRODUCT}`);
  assert.equal(await page.locator("#form #go").textContent(), "Continue");
  assert.equal(await text("err"), "");
  assert.equal(await page.locator("#connecting h1").textContent(), "Opening your workspace");
  assert.equal(await page.locator("#switch").textContent(), "Use a different workspace");
  assert.equal(await page.locator("footer").textContent(), "Halvorine Desktop ");
  assert.ok(await input.evaluate((el) => el === document.activeElement), "the input has the focus");
  assert.equal(await stored(), null);
});

test("typed workspaces are normalised to a host or refused", async () => {
  const cases = [
    ["ACME", `acme.${PRODUCT}`],
    [`  https://Acme.${PRODUCT.toUpperCase()}/sign-in?next=/x  `, `acme.${PRODUCT}`],
    [`http://team-7.${PRODUCT}`, `team-7.${PRODUCT}`],
    ["acme/settings", `acme.${PRODUCT}`],
    ["acme.", `acme.${PRODUCT}`],
    ["acme.example.com", `acme.${PRODUCT}`],
    [`evil${PRODUCT}`, `evil${PRODUCT.split(".")[0]}.${PRODUCT}`],
    [`acme.${SISTER}`, `acme.${SISTER}`],
    [`a.b.${PRODUCT}`, `a.b.${PRODUCT}`],
    [PRODUCT, PRODUCT],
    [SISTER, SISTER],
    ["0", `0.${PRODUCT}`],
    ["a".repeat(63), `${"a".repeat(63)}.${PRODUCT}`],
    ["", null],
    ["   ", null],
    ["https://", null],
    ["/acme", null],
    ["-acme", null],
    ["ac_me", null],
    ["a".repeat(64), null],
    ["acmé", null],
    [".acme", null],
    // Only plain host text is taken as typed: these would otherwise lead to another host.
    [`evil.example#.${PRODUCT}`, `evil.${PRODUCT}`],
    [`user@evil.example?.${PRODUCT}`, null],
    [`a b.${PRODUCT}`, null],
  ];
  await open({ paused: true });
  let i = 0;
  for (const [typed, host] of cases) {
    if ((await view()) === "connecting") await page.click("#switch");
    await page.fill("#workspace", typed);
    if (i++ % 2) await page.click("#go");
    else await page.press("#workspace", "Enter");
    const label = JSON.stringify(typed);
    if (host === null) {
      assert.equal(await view(), "prompt", label);
      assert.equal(await text("err"), INVALID, label);
      assert.equal(await stored(), null, label);
    } else {
      assert.equal(await view(), "connecting", label);
      assert.equal(await text("target"), host, label);
      assert.equal(await stored(), host, label);
    }
  }
  await page.clock.runFor(60000);
  await sleep(200);
  assert.equal(hosted.length, 0, "every pending redirect was cancelled");
});

test("a valid entry is stored and replaces the page with the workspace after 1500 ms", async () => {
  await open({ paused: true });
  await page.fill("#workspace", "Acme");
  await page.press("#workspace", "Enter");
  assert.equal(await text("target"), `acme.${PRODUCT}`);
  assert.equal(await stored(), `acme.${PRODUCT}`);
  const historyLength = await page.evaluate(() => history.length);
  await page.clock.runFor(1499);
  assert.equal(hosted.length, 0, "not before 1500 ms");
  await page.clock.runFor(1);
  await page.waitForURL(`https://acme.${PRODUCT}/`, { timeout: 15000 });
  assert.deepEqual(hosted.map((h) => [h.url, h.isNavigation]), [[`https://acme.${PRODUCT}/`, true]]);
  // Replaced, not pushed: the launcher is no longer in the window's history.
  assert.equal(await page.evaluate(() => history.length), historyLength);

  // The next start goes straight to the saved workspace.
  hosted = [];
  await reopen({ paused: true });
  assert.equal(await view(), "connecting");
  assert.equal(await text("target"), `acme.${PRODUCT}`);
  await page.clock.runFor(1499);
  assert.equal(hosted.length, 0, "not before 1500 ms");
  await page.clock.runFor(1);
  await page.waitForURL(`https://acme.${PRODUCT}/`, { timeout: 15000 });
});

test("with real timers the redirect fires about 1500 ms after the submission", async () => {
  await open();
  await page.fill("#workspace", "acme");
  const submitted = Date.now();
  await page.press("#workspace", "Enter");
  await page.waitForURL(`https://acme.${PRODUCT}/`, { timeout: 15000 });
  const delay = hosted[0].at - submitted;
  assert.ok(delay >= 1450, `redirected after ${delay} ms`);
});

test("a saved value is used as stored, without validating it again", async () => {
  await open({ init: `localStorage.setItem(${JSON.stringify(KEY)}, "legacy.example.org")` });
  assert.equal(await view(), "connecting");
  assert.equal(await text("target"), "legacy.example.org");
  await page.waitForURL("https://legacy.example.org/", { timeout: 15000 });
});

for (const how of ["Escape", "the switch button"]) {
  test(`${how} while connecting returns to the prompt and forgets the workspace`, async () => {
    await open();
    await page.evaluate((key) => localStorage.setItem(key, "acme.example"), KEY);
    await reopen({ paused: true });
    assert.equal(await view(), "connecting");
    await page.clock.runFor(1499);
    if (how === "Escape") await page.keyboard.press("Escape");
    else await page.click("#switch");
    assert.equal(await view(), "prompt");
    assert.equal(await stored(), null);
    assert.equal(await page.inputValue("#workspace"), "");
    assert.equal(await text("err"), "");
    assert.ok(await page.locator("#workspace").evaluate((el) => el === document.activeElement));
    await page.clock.runFor(60000);
    await sleep(200);
    assert.equal(hosted.length, 0, "the pending redirect was cancelled");
    assert.equal(page.url(), `${origin}/`);
  });
}

test("Escape on the prompt does nothing", async () => {
  await open();
  await page.fill("#workspace", "ac_me");
  await page.click("#go");
  await page.keyboard.press("Escape");
  assert.equal(await view(), "prompt");
  assert.equal(await text("err"), INVALID);
  assert.equal(await page.inputValue("#workspace"), "ac_me");
});

for (const query of ["?switch", "?switch=1", "?a=b&switch="]) {
  test(`start with ${query} shows the prompt and forgets the saved workspace`, async () => {
    await open({ init: `localStorage.setItem(${JSON.stringify(KEY)}, "acme.example")`, query, paused: true });
    assert.equal(await view(), "prompt");
    assert.equal(await stored(), null);
    await page.clock.runFor(60000);
    await sleep(200);
    assert.equal(hosted.length, 0);
  });
}

test("the page keeps working when local storage fails", async () => {
  await open({
    init: `for (const m of ["getItem", "setItem", "removeItem"])
             Storage.prototype[m] = () => { throw new DOMException("denied", "SecurityError"); };`,
  });
  assert.equal(await view(), "prompt");
  await page.fill("#workspace", "acme");
  await page.click("#go");
  assert.equal(await view(), "connecting");
  await page.click("#switch");
  assert.equal(await view(), "prompt");
  await page.fill("#workspace", "acme");
  await page.click("#go");
  await page.waitForURL(`https://acme.${PRODUCT}/`, { timeout: 15000 });
});

test("a font host that never answers blocks neither the page nor its script", async () => {
  await open({ fonts: "hang" });
  assert.equal(await view(), "prompt");
  assert.ok(await page.locator("#workspace").evaluate((el) => el === document.activeElement));
  assert.equal(fontRequests.length, 1);
  const font = new URL(fontRequests[0]);
  assert.equal(font.searchParams.get("family"), "Nunito:wght@400;500;600;700;800");
  assert.equal(font.searchParams.get("display"), "swap");
});

test("outside the application the version slot stays empty", async () => {
  await open();
  await sleep(200);
  assert.equal(await text("appver"), "");
});

test("the version slot shows what the bridge answers", async () => {
  const bridge = (behaviour) => `
    window.calls = [];
    window.shell = Object.freeze({ invoke(...args) { window.calls.push(args); ${behaviour} } });`;
  const cases = [
    ['return Promise.resolve("0.1.4");', "v0.1.4"],
    ['return Promise.resolve("");', ""],
    ['return Promise.reject("Command plugin:app|version not allowed by ACL");', ""],
    ['throw new Error("bridge broken");', ""],
    ["return new Promise(() => {});", ""],
  ];
  for (const [behaviour, shown] of cases) {
    await open({ init: bridge(behaviour) });
    // The stub settles at once; one task later the page has handled the answer.
    await page.waitForFunction(() => window.calls.length > 0);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await text("appver"), shown, behaviour);
    assert.deepEqual(await page.evaluate(() => window.calls), [["plugin:app|version"]], behaviour);
    assert.equal(await view(), "prompt", behaviour);
    await context.close();
  }
  await open({ init: "window.shell = {};" });
  await sleep(200);
  assert.equal(await text("appver"), "");
});
