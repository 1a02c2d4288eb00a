// The generated client's types under tsc --strict: the demo page and a typed usage file
// compile; a file of mistakes fails exactly on the lines that carry them, each for the reason
// marked there (a misspelled argument must fail as a misspelled argument, not as anything else).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.join(here, "../..");
const pkg = path.resolve(process.env.HALVORINE_PAGE_API ?? path.join(root, "build/ci/page-api"));
const tsc = path.join(here, "../node_modules/typescript/bin/tsc");

let scratch;
before(() => {
  assert.ok(fs.existsSync(path.join(pkg, "index.d.ts")), `no generated client at ${pkg}: build first`);
  // A project that has the package installed, as npm would install it.
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "page-api-types-"));
  fs.mkdirSync(path.join(scratch, "node_modules"));
  fs.symlinkSync(pkg, path.join(scratch, "node_modules/halvorine-page-api"));
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// tsc's diagnostics for `files` (copied into the project, so they find the package as its own
// files would), as {file, line, code, text}.
function compile(sources) {
  const files = sources.map((source) => {
    const copy = path.join(scratch, path.basename(source));
    fs.copyFileSync(source, copy);
    return copy;
  });
  const config = {
    compilerOptions: {
      strict: true, noEmit: true, target: "ES2022", module: "ESNext", moduleResolution: "bundler",
      lib: ["ES2022", "DOM"], allowJs: true, checkJs: true, types: [], preserveSymlinks: true,
    },
    files,
  };
  fs.writeFileSync(path.join(scratch, "tsconfig.json"), JSON.stringify(config));
  return new Promise((resolve) => {
    execFile(process.execPath, [tsc, "--noEmit", "--strict", "-p", scratch, "--pretty", "false"], (error, stdout) => {
      const found = [...stdout.matchAll(/^(.+?)\((\d+),\d+\): error (TS\d+): (.*)$/gm)].map(
        (m) => ({ file: path.basename(m[1]), line: Number(m[2]), code: m[3], text: m[4] }));
      resolve({ status: error ? error.code : 0, found, stdout });
    });
  });
}

test("the demo page and the typed usage compile under --strict", async () => {
  const r = await compile([path.join(root, "examples/page/demo.js"), path.join(here, "usage.ts")]);
  assert.equal(r.stdout, "");
  assert.equal(r.status, 0);
});

test("each mistake fails on its own line for its own reason, and nothing else fails", async () => {
  const file = path.join(here, "wrong.ts");
  const marked = fs.readFileSync(file, "utf8").split("\n").flatMap((text, i) => {
    const m = text.match(/\/\/ error (TS\d+)$/);
    return m ? [`${i + 1} ${m[1]}`] : [];
  });
  assert.ok(marked.length >= 5);
  const r = await compile([file]);
  assert.deepEqual(r.found.map((f) => `${f.line} ${f.code}`), marked, r.stdout);
  const misspelled = r.found.find((f) => f.code === "TS2561");
  assert.match(misspelled.text, /'targetID' does not exist .* Did you mean to write 'targetId'\?/);
});
