// Side by side in one run, for builds that differ only in the record fragment
// (configure with -DHALVORINE_CAPTURE_FRAGMENT_MS=N and keep each halvorine-desktop):
//   node app/tests/e2e/measure_fragments.mjs --apps 20=path,40=path,... [--cpu-seconds 60] [--tries 30] [--rounds 1]
// with DISPLAY and PULSE_SERVER from scripts/services.sh. For each build: CPU of the app
// (with its web processes) and of the sound server during a capture, and tone-to-page
// latency p50/p95. The reference is the first build with its page loaded and no capture.
// With several rounds the builds take turns, so that a machine whose load drifts during
// the run weighs on all of them alike; CPU is averaged and the latencies pooled.
import { parseArgs } from "node:util";
import { AppUnderTest, sleep } from "./harness.mjs";
import { SampleCounter, cpuSeconds, descendants, latencies, percentile, soundServerPid } from "./measures.mjs";

const { values: opt } = parseArgs({ options: {
  apps: { type: "string" },
  "cpu-seconds": { type: "string", default: "60" },
  tries: { type: "string", default: "30" },
  rounds: { type: "string", default: "1" },
} });
const builds = opt.apps.split(",").map((pair) => { const [label, path] = pair.split("="); return { label, path }; });
const seconds = Number(opt["cpu-seconds"]);
const server = soundServerPid();
if (!server) throw new Error("no sound server of scripts/services.sh found");

// CPU seconds of the app's own process, of its web processes, and of the sound server.
const sum = (pids) => pids.reduce((s, p) => { try { return s + cpuSeconds(p); } catch { return s; } }, 0);
const usage = (pid) => ({ app: cpuSeconds(pid), web: sum(descendants(pid)), server: cpuSeconds(server) });
async function measureCpu(app, during) {
  const before = usage(app.app.pid);
  const began = Date.now();
  await during();
  const wall = (Date.now() - began) / 1000;
  const after = usage(app.app.pid);
  return Object.fromEntries(Object.keys(before).map((k) => [k, (100 * (after[k] - before[k])) / wall]));
}

const rows = new Map();  // label -> sums over rounds
const add = (label, figures, ms = [], rate) => {
  const row = rows.get(label) ?? { label, n: 0, app: 0, web: 0, server: 0, ms: [], rates: [] };
  row.n++;
  for (const k of ["app", "web", "server"]) row[k] += figures[k];
  row.ms.push(...ms);
  if (rate) row.rates.push(rate);
  rows.set(label, row);
};
for (let round = 0; round < Number(opt.rounds); round++) {
  for (const [i, build] of builds.entries()) {
    const app = await AppUnderTest.launch(build.path);
    try {
      await sleep(2000);
      if (i === 0) add("idle page", await measureCpu(app, () => sleep(seconds * 1000)));
      const started = await app.invoke("start_remote_tap", { onFrames: { channel: "m" } });
      if (!started.ok) throw new Error(`start_remote_tap: ${started.error}`);
      await sleep(1000);
      const counter = new SampleCounter(app, "m");
      await counter.reset();
      const cpu = await measureCpu(app, () => counter.run(seconds));
      add(`${build.label} ms`, cpu, await latencies(app, "m", Number(opt.tries)), counter.rate());
      await app.invoke("stop_remote_tap");
      await sleep(300);
    } finally {
      await app.close();
    }
  }
}

for (const row of rows.values()) {
  for (const k of ["app", "web", "server"]) row[k] /= row.n;
  if (row.ms.length) { row.p50 = percentile(row.ms, 50); row.p95 = percentile(row.ms, 95); row.tries = row.ms.length; }
  if (row.rates.length) row.rate = row.rates.reduce((a, b) => a + b, 0) / row.rates.length;
}
const ref = rows.get("idle page");
console.log("CPU in % of one core, with the ratio to the idle page measured in this run");
console.log(`fragment   app process        web processes      sound server       latency p50/p95 ms     samples/s`);
for (const r of rows.values()) {
  const cell = (v, base) => `${v.toFixed(2)} (${(v / base).toFixed(2)}x)`.padEnd(18);
  const lat = r.p50 === undefined ? "-" : `${r.p50}/${r.p95} (${r.tries} tries)`;
  console.log(`${r.label.padEnd(10)} ${cell(r.app, ref.app)} ${cell(r.web, ref.web)} ${cell(r.server, ref.server)} ${lat.padEnd(22)} ${r.rate ? r.rate.toFixed(1) : "-"}`);
}
