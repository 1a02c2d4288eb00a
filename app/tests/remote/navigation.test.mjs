// Where pages may take the window, end to end in the assembled application: only the product's
// own pages may send the window into the application's local pages (which hold every local grant
// and the saved workspace) or load anything of them, and a download a response asks for is
// written only where the user chose. The local test page /arrived.html prints where it arrived
// and ends the run.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Network, launch, page } from "./network.mjs";

let network;
const NOTES = "Notes of the meeting: nothing to add.\n";

// Includes one of the application's pages as a script and fetches it without CORS: a page that
// may not see the application's files must not learn that they are there.
const ASSETS = `
  const script = await new Promise((resolve) => {
    const s = document.createElement("script");
    s.src = "app://localhost/index.html";
    s.onload = () => resolve("load");
    s.onerror = () => resolve("error");
    document.head.appendChild(s);
  });
  const fetched = await fetch("app://localhost/index.html", { mode: "no-cors" }).then(() => "resolved", () => "rejected");
  await mail("assets " + location.host, { script, fetched });`;

const routes = {
  "https://evil.test/assets": page(`${ASSETS} location.href = "https://acme.halvorine.app/assets";`),
  "https://acme.halvorine.app/assets": page(ASSETS),
  // A foreign page tries the top window, and a frame; a product page then goes there.
  "https://evil.test/local": page(`
    const f = document.createElement("iframe");
    f.src = "app://localhost/arrived.html?from=evil-frame";
    document.body.appendChild(f);
    location.href = "app://localhost/arrived.html?from=evil";
    await sleep(2500);
    await mail("evil stayed", location.href);
    location.href = "https://acme.halvorine.app/local";`),
  "https://acme.halvorine.app/local": page(`location.href = "app://localhost/arrived.html?from=product";`),
  // A response that asks to be saved, as an export of a meeting would; the query names the run.
  "https://acme.halvorine.app/export": page(`
    location.href = "/notes";
    await sleep(2500);
    await mail("export " + location.search.slice(1), location.href);`),
  "https://acme.halvorine.app/notes": {
    body: NOTES, headers: { "content-type": "text/plain", "content-disposition": 'attachment; filename="notes.txt"' } },
};

before(async () => {
  network = await Network.start();
  network.route = (req, url) => routes[url.origin + url.pathname];
});
after(async () => {
  await network?.close();
});

test("an unrelated page cannot open the application's local page; a product page can", async () => {
  const app = launch(network, "https://evil.test/local");
  try {
    assert.equal(await network.mail("evil stayed", 30000), "https://evil.test/local");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.deepEqual(app.printed(), [{ arrived: "app://localhost/arrived.html?from=product" }]);
  } finally {
    await app.stop();
  }
});

test("only a page the grant table trusts gets an answer from the application's files", async () => {
  const app = launch(network, "https://evil.test/assets");
  try {
    for (const [host, seen] of [
      ["evil.test", { script: "error", fetched: "rejected" }],
      ["acme.halvorine.app", { script: "load", fetched: "resolved" }],
    ])
      assert.deepEqual(await network.mail(`assets ${host}`, 30000), seen, host);
  } finally {
    await app.stop();
  }
});

test("a download is written where the user chose, and nowhere without a choice", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "halvorine-download-"));
  const home = path.join(dir, "home");
  fs.mkdirSync(home);
  const chosen = path.join(dir, "chosen notes.txt");
  const written = () => fs.readdirSync(home, { recursive: true }).filter((f) => f.includes("notes"));
  try {
    for (const [run, answer] of [["saved", chosen], ["cancelled", ""]]) {
      const app = launch(network, `https://acme.halvorine.app/export?${run}`, { SHELL_TEST_SAVE_AS: answer, HOME: home });
      try {
        assert.equal(await network.mail(`export ${run}`, 30000), `https://acme.halvorine.app/export?${run}`);
      } finally {
        await app.stop();
      }
    }
    assert.equal(fs.readFileSync(chosen, "utf8"), NOTES);
    assert.deepEqual(written(), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
