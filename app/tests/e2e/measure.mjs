// Figures for the remote tap, run by hand (not a pass/fail test):
//   node app/tests/e2e/measure.mjs [--tries 20] [--cpu-seconds 60] [--memory-minutes 30]
// with HALVORINE_DEV_APP, DISPLAY and PULSE_SERVER set as for the end-to-end test.
// Prints: latency from a tone starting to its first loud frame in the page (p50, p95);
// CPU of the app's own process and of its web processes while capturing; PSS of the app
// and its web processes at the start and the end of a long capture.
import fs from "node:fs";
import { parseArgs } from "node:util";
import { AppUnderTest, playTone, sleep } from "./harness.mjs";

const { values: opt } = parseArgs({ options: {
  tries: { type: "string", default: "20" },
  "cpu-seconds": { type: "string", default: "60" },
  "memory-minutes": { type: "string", default: "30" },
} });

const ticks = 100;  // USER_HZ
const cpuTicks = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return Number(fields[11]) + Number(fields[12]);
};
const name = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
const descendants = (pid) => {
  const children = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (ppid === pid) children.push(Number(entry), ...descendants(Number(entry)));
    } catch { /* gone */ }
  }
  return children;
};
const pssKiB = (pid) => {
  try { return Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]); }
  catch { return 0; }
};
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];
const memory = (pid) => {
  const tree = [pid, ...descendants(pid)];
  const per = tree.map((p) => `${name(p)} ${(pssKiB(p) / 1024).toFixed(1)}`).join(", ");
  return `${(tree.reduce((s, p) => s + pssKiB(p), 0) / 1024).toFixed(1)} MB (${per})`;
};

const app = await AppUnderTest.launch(process.env.HALVORINE_DEV_APP);
try {
  const pid = app.app.pid;
  await sleep(1500);
  console.log(`PSS before capture: ${memory(pid)}`);
  const started = await app.invoke("start_remote_tap", { onFrames: { channel: "m" } });
  if (!started.ok) throw new Error(`start_remote_tap: ${started.error}`);

  const latencies = [];
  for (let i = 0; i < Number(opt.tries); i++) {
    await sleep(400);
    await app.take("m");
    const startedAt = await playTone({ frequency: 440, seconds: 0.3 });
    await sleep(200);
    const { firstLoudAt } = await app.take("m");
    if (firstLoudAt !== null) latencies.push(firstLoudAt - startedAt);
  }
  console.log(`tone to first loud frame (ms), ${latencies.length} tries: p50 ${percentile(latencies, 50)}, p95 ${percentile(latencies, 95)}`);

  const webs = descendants(pid);
  const before = [pid, ...webs].map(cpuTicks);
  const seconds = Number(opt["cpu-seconds"]);
  for (let t = 0; t < seconds; t += 5) { await sleep(5000); await app.take("m"); }
  [pid, ...webs].forEach((p, i) => {
    try { console.log(`CPU ${name(p)} (${p}): ${(((cpuTicks(p) - before[i]) / ticks / seconds) * 100).toFixed(2)}% of one core`); }
    catch { /* exited */ }
  });

  const minutes = Number(opt["memory-minutes"]);
  console.log(`PSS at capture start: ${memory(pid)}`);
  for (let t = 0; t < minutes * 60; t += 10) { await sleep(10000); await app.take("m"); }
  console.log(`PSS after ${minutes} min of capture: ${memory(pid)}`);
  await app.invoke("stop_remote_tap");
} finally {
  await app.close();
}
