// Updating the packaged app as an administrator meets it: 0.1.4 installed by apt-get, started
// by its desktop entry's command, updates to the released 0.1.5 package through the package
// manager; then apt-get remove takes every file of it away. run_deb.sh prepares this and sets:
//   HALVORINE_E2E_ROOT    what the update service serves: update.json and the 0.1.5 package
//   HALVORINE_E2E_PROMPT  the answer file of prompt.sh, the test build's stand-in for pkexec
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync, spawnSync } from "node:child_process";
import { AppUnderTest } from "../e2e/harness.mjs";

const bundle = "/opt/halvorine-desktop";
const entry = "/usr/share/applications/com.halvorine.desktop.desktop";
const page = path.join(path.dirname(new URL(import.meta.url).pathname), "page.html");
const prompt = process.env.HALVORINE_E2E_PROMPT;
const root = process.env.HALVORINE_E2E_ROOT;
let app;

const packageVersion = () =>
  execFileSync("dpkg-query", ["-W", "-f=${Version} ${db:Status-Abbrev}", "halvorine-desktop"], { encoding: "utf8" }).trim();
const beside = () => fs.readdirSync(path.dirname(bundle)).filter((name) => name.includes("halvorine"));

before(async () => {
  assert.ok(prompt && root, "run_deb.sh sets HALVORINE_E2E_PROMPT and HALVORINE_E2E_ROOT");
  // As the desktop starts it: the entry's command, found on PATH.
  const exec = fs.readFileSync(entry, "utf8").match(/^Exec=(.*)$/m)[1];
  assert.equal(exec, "halvorine-desktop");
  app = await AppUnderTest.launch(exec, { page });
});
after(async () => app?.close());

test("the packaged 0.1.4 knows it is a package and updates to 0.1.5 through the package manager", async () => {
  assert.equal(packageVersion(), "0.1.4 ii");
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.4" });
  assert.deepEqual(await app.invoke("plugin:app|bundle_type"), { ok: true, value: "deb" });

  const check = await app.invoke("plugin:updater|check", {});
  assert.equal(check.ok, true, JSON.stringify(check));
  assert.equal(check.value.version, "0.1.5");

  // The administrator dismisses the prompt: the page hears why, and 0.1.4 stays installed.
  fs.writeFileSync(prompt, "cancel");
  const cancelled = await app.step({ op: "invoke", command: "plugin:updater|download_and_install",
                                     args: { rid: check.value.rid, onEvent: { channel: "cancelled" } } }, 60000);
  assert.deepEqual(cancelled, { ok: false, error: "Failed to move the new app into place" });
  assert.equal(packageVersion(), "0.1.4 ii");
  assert.deepEqual(beside(), ["halvorine-desktop"], "nothing left beside the bundle");

  // Approved: the package's download (not the archive), installed by apt-get.
  fs.writeFileSync(prompt, "approve");
  const installed = await app.step({ op: "invoke", command: "plugin:updater|download_and_install",
                                     args: { rid: check.value.rid, onEvent: { channel: "update" } } }, 180000);
  assert.deepEqual(installed, { ok: true, value: null });
  const { messages } = await app.take("update");
  const deb = fs.readdirSync(root).find((name) => name.endsWith(".deb"));
  assert.equal(messages[0].data.contentLength, fs.statSync(path.join(root, deb)).size);
  assert.equal(messages.at(-1).event, "Finished");
  const asked = fs.readFileSync(`${prompt}.log`, "utf8").trim().split("\n");
  assert.equal(asked.length, 2);
  // What the administrator's prompt names: the installed version and the new one.
  assert.equal(asked[1], "/opt/halvorine-desktop/libexec/install-update update 0.1.4 to 0.1.5");
  assert.equal(packageVersion(), "0.1.5 ii");
  assert.equal(fs.readFileSync(path.join(bundle, ".bundle"), "utf8"), "com.halvorine.desktop 0.1.5 deb\n");
  assert.deepEqual(beside(), ["halvorine-desktop"], "root's copy of the package is gone");

  // The old code runs until the page restarts the app.
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.4" });
  const back = app.waitHello(30000);
  await app.step({ op: "last", command: "plugin:process|restart" });
  await back;
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.5" });
  assert.deepEqual(await app.invoke("plugin:app|bundle_type"), { ok: true, value: "deb" });
});

test("apt-get remove leaves nothing of the package behind", async () => {
  await app.step({ op: "last", command: "plugin:process|exit", args: { code: 0 } });
  assert.deepEqual(await app.exit, [0, null]);

  const files = execFileSync("dpkg-query", ["-L", "halvorine-desktop"], { encoding: "utf8" }).trim().split("\n");
  execFileSync("apt-get", ["remove", "-y", "-q", "halvorine-desktop"], { stdio: ["ignore", "ignore", "inherit"] });
  // Directories other packages share (/usr/bin, /usr/share/...) stay; everything of ours goes.
  const left = files.filter((f) => fs.existsSync(f) && (!fs.lstatSync(f).isDirectory() || f.startsWith(bundle)));
  assert.deepEqual(left, []);
  assert.deepEqual(beside(), []);
  // Not even in the "config-files" state a purge would still have to clear.
  const known = spawnSync("dpkg-query", ["-W", "-f=${db:Status-Status}", "halvorine-desktop"], { encoding: "utf8" });
  assert.ok(known.status !== 0 || known.stdout === "not-installed", known.stdout);
});
