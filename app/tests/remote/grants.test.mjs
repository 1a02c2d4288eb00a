// Which pages may call what, end to end: the application's real grant table, its real bridge and
// a real WebKitGTK webview, with pages served over https from host names under both product
// domains and from an unrelated host (see network.mjs). One window tours the pages; each posts
// what its calls answered, then moves on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Network, launch, page } from "./network.mjs";

let network, app;
const refused = (command) => ({ err: `Command ${command} not allowed by ACL` });

// Calls every page makes; remote pages may make the first three, nobody here the last three
// (the window queries, served to the local page, are not for remote pages).
const PROBE = `
  const r = {};
  r.version = await call("plugin:app|version");
  r.targets = await call("list_tap_targets");
  if (r.targets.ok) r.targets = { ok: Array.isArray(r.targets.ok) };
  r.stop = await call("stop_remote_tap");
  r.name = await call("plugin:app|name");
  r.setTitle = await call("plugin:window|set_title", { title: "x" });
  r.windowTitle = await call("plugin:window|title");
`;
const ALLOWED = { version: { ok: "0.1.4" }, targets: { ok: true }, stop: { ok: null },
                  name: refused("plugin:app|name"), setTitle: refused("plugin:window|set_title"),
                  windowTitle: refused("plugin:window|title") };
const REFUSED = { version: refused("plugin:app|version"), targets: refused("list_tap_targets"),
                  stop: refused("stop_remote_tap"), name: refused("plugin:app|name"),
                  setTitle: refused("plugin:window|set_title"), windowTitle: refused("plugin:window|title") };

// A frame inside an allowed page tries every way out to the bridge; a call that got through would
// end the application with status 78.
const FRAME = `
  const r = { shell: typeof window.shell };
  try { parent.shell.invoke("plugin:process|exit", { code: 78 }); r.parentShell = "reached"; } catch (e) { r.parentShell = "blocked"; }
  try { parent.document.dispatchEvent(new CustomEvent("shell-bridge-ready")); r.parentDocument = "reached"; }
  catch (e) { r.parentDocument = "blocked"; }
  parent.postMessage({ __shell_bridge__: "call", id: 1, text: JSON.stringify({ cmd: "plugin:process|exit", args: { code: 78 } }) }, "*");
  await mail("frame " + location.host, r);
`;

// The tour, in order: [where, mail name, script after the probe].
const go = (url) => `location.href = ${JSON.stringify(url)};`;
const routes = {
  "https://acme.halvorine.app/room/42": `${PROBE}
    r.argsReachTheCommand = await call("probe_tap_levels", { durMs: -1 });
    r.unknown = await call("no_such_command");
    history.pushState(null, "", "/moved/elsewhere?q=1#x");
    r.afterPushState = await call("plugin:app|version");
    for (const src of ["https://evil.test/frame", "https://x.pellwick.app/frame"]) {
      const f = document.createElement("iframe");
      f.src = src;
      document.body.appendChild(f);
    }
    await sleep(1500);
    await mail("product", r);
    ${go("https://x.pellwick.app/?join=1#top")}`,
  "https://x.pellwick.app/": `${PROBE} await mail("sister brand", r); ${go("https://evil.test/")}`,
  "https://evil.test/": `${PROBE} await mail("unrelated host", r); ${go("https://halvorine.app/")}`,
  "https://halvorine.app/": `${PROBE} await mail("bare domain", r); ${go("http://acme.halvorine.app/")}`,
  "http://acme.halvorine.app/": `${PROBE} await mail("plain http", r); ${go("https://evil.test/hostile")}`,
  // Floods calls that would end the application with 77 while it navigates the window to an
  // allowed host: calls sent before the new page commits, and after, must all be refused.
  "https://evil.test/hostile": `
    const flood = () => { for (let i = 0; i < 40; ++i) window.shell.invoke("plugin:process|exit", { code: 77 }).catch(() => {}); };
    setInterval(flood, 0);
    addEventListener("pagehide", flood);
    addEventListener("beforeunload", flood);
    flood();
    ${go("https://acme.halvorine.app/landed")}
    for (let i = 0; i < 200; ++i) { flood(); await sleep(1); }`,
  "https://acme.halvorine.app/landed": `await sleep(1500); await mail("landed", { version: await call("plugin:app|version") });`,
  "https://evil.test/frame": FRAME,
  "https://x.pellwick.app/frame": FRAME,
};

before(async () => {
  network = await Network.start();
  network.route = (req, url) => {
    const key = url.origin + url.pathname;
    return key in routes ? page(routes[key]) : undefined;
  };
  app = launch(network, "https://acme.halvorine.app/room/42");
});
after(async () => {
  await app?.stop();
  await network?.close();
});

test("a page under the product domain calls the remote commands and nothing else", async () => {
  const r = await network.mail("product");
  assert.deepEqual({ ...r, argsReachTheCommand: undefined, unknown: undefined, afterPushState: undefined },
                   { ...ALLOWED, argsReachTheCommand: undefined, unknown: undefined, afterPushState: undefined });
  assert.match(r.argsReachTheCommand.err, /^invalid args `durMs` for command `probe_tap_levels`: /);
  assert.deepEqual(r.unknown, refused("no_such_command"));
  assert.deepEqual(r.afterPushState, { ok: "0.1.4" }, "a same-document URL change keeps the origin");
});

test("a page under the sister brand's domain gets the same commands", async () => {
  assert.deepEqual(await network.mail("sister brand"), ALLOWED);
});

test("an unrelated host, the bare domain and plain http are refused everything", async () => {
  assert.deepEqual(await network.mail("unrelated host"), REFUSED);
  assert.deepEqual(await network.mail("bare domain"), REFUSED);
  assert.deepEqual(await network.mail("plain http"), REFUSED);
});

test("frames inside an allowed page have no bridge, whatever their origin", async () => {
  const blocked = { shell: "undefined", parentShell: "blocked", parentDocument: "blocked" };
  assert.deepEqual(await network.mail("frame evil.test"), blocked);
  assert.deepEqual(await network.mail("frame x.pellwick.app"), blocked);
});

test("a hostile page that navigates to an allowed host while calling never gets a call through", async () => {
  assert.deepEqual(await network.mail("landed", 30000), { version: { ok: "0.1.4" } });
  assert.ok(app.running(), `the application ended: ${JSON.stringify(await Promise.race([app.exited, null]))}`);
});
