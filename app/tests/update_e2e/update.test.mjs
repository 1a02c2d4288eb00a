// Updating as a user meets it: an installed 0.1.4 of the real application shows a page that
// calls download_and_install and then restart; the process that comes back is 0.1.5.
// run.sh prepares everything this needs and names it in the environment:
//   HALVORINE_E2E_PREFIX   where install.sh installed 0.1.4 (PREFIX/opt/halvorine-desktop)
//   HALVORINE_E2E_ROOT     what the update service serves: update.json and the 0.1.5 archive
//   HALVORINE_E2E_INSTALL  scripts/install.sh, for the uninstall at the end
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { AppUnderTest } from "../e2e/harness.mjs";

const prefix = process.env.HALVORINE_E2E_PREFIX;
const bundle = path.join(prefix ?? "", "opt", "halvorine-desktop");
const page = path.join(path.dirname(new URL(import.meta.url).pathname), "page.html");
let app;

before(async () => {
  assert.ok(prefix, "HALVORINE_E2E_PREFIX must name the prefix 0.1.4 was installed into (run.sh sets it)");
  app = await AppUnderTest.launch(path.join(bundle, "bin", "halvorine-desktop"), { page });
});
after(async () => app?.close());

test("a signed 0.1.5 served as 0.1.6 is refused, and 0.1.4 stays", async () => {
  const root = process.env.HALVORINE_E2E_ROOT;
  const manifest = path.join(root, "update.json");
  const real = fs.readFileSync(manifest, "utf8");
  fs.writeFileSync(manifest, JSON.stringify({ ...JSON.parse(real), version: "0.1.6" }));
  try {
    const check = await app.invoke("plugin:updater|check", {});
    assert.equal(check.ok, true, JSON.stringify(check));
    assert.equal(check.value.version, "0.1.6");
    const refused = await app.step({ op: "invoke", command: "plugin:updater|download_and_install",
                                     args: { rid: check.value.rid, onEvent: { channel: "relabelled" } } }, 60000);
    assert.deepEqual(refused, { ok: false, error: "the signature is for version 0.1.5, not the release's version 0.1.6" });
    const { messages } = await app.take("relabelled");
    assert.equal(messages.at(-1).event, "Finished", "the events come before the refusal");
  } finally {
    fs.writeFileSync(manifest, real);
  }
  assert.match(fs.readFileSync(path.join(bundle, ".bundle"), "utf8"), / 0\.1\.4\n$/);
  assert.deepEqual(fs.readdirSync(path.dirname(bundle)), ["halvorine-desktop"], "nothing left beside the bundle");
});

test("the installed 0.1.4 downloads and installs 0.1.5, and restarts into it", async () => {
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.4" });
  assert.deepEqual(await app.invoke("plugin:app|bundle_type"), { ok: true, value: "directory" });

  const check = await app.invoke("plugin:updater|check", {});
  assert.equal(check.ok, true, JSON.stringify(check));
  assert.equal(check.value.currentVersion, "0.1.4");
  assert.equal(check.value.version, "0.1.5");

  const installed = await app.step({ op: "invoke", command: "plugin:updater|download_and_install",
                                     args: { rid: check.value.rid, onEvent: { channel: "update" } } }, 60000);
  assert.deepEqual(installed, { ok: true, value: null });
  const { messages } = await app.take("update");
  assert.equal(messages[0].event, "Started");
  assert.equal(messages.at(-1).event, "Finished");
  const root = process.env.HALVORINE_E2E_ROOT;
  const archive = fs.readdirSync(root).find((name) => name.endsWith(".tar.gz"));
  assert.equal(messages[0].data.contentLength, fs.statSync(path.join(root, archive)).size);
  const chunks = messages.slice(1, -1);
  assert.ok(chunks.length > 0 && chunks.every((m) => m.event === "Progress"));
  assert.equal(chunks.reduce((n, m) => n + m.data.chunkLength, 0), messages[0].data.contentLength);
  assert.match(fs.readFileSync(path.join(bundle, ".bundle"), "utf8"), / 0\.1\.5\n$/);
  // The release carries its helper for system-wide installs and the key the helper verifies
  // with (the updater's own), with the bundle's modes.
  assert.equal(fs.statSync(path.join(bundle, "libexec", "install-update")).mode & 0o7777, 0o755);
  assert.equal(fs.statSync(path.join(bundle, "libexec", "install-update.key")).mode & 0o7777, 0o644);
  assert.deepEqual(fs.readdirSync(path.dirname(bundle)), ["halvorine-desktop"], "nothing left beside the bundle");

  // The old code still runs until the page restarts it.
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.4" });
  const back = app.waitHello(30000);
  await app.step({ op: "last", command: "plugin:process|restart" });
  await back;
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.5" });
  assert.equal(app.app.exitCode, null, "the same process, now running the new program");
});

test("the restarted app ends through the process plug-in, and uninstalling leaves nothing", async () => {
  await app.step({ op: "last", command: "plugin:process|exit", args: { code: 0 } });
  const [code] = await app.exit;
  assert.equal(code, 0);

  execFileSync(process.env.HALVORINE_E2E_INSTALL, ["--uninstall", "--prefix", prefix], { stdio: "inherit" });
  const left = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else left.push(p);
    }
  };
  walk(prefix);
  assert.deepEqual(left, []);
});
