// Figures for the remote tap, run by hand (not a pass/fail test):
//   node app/tests/e2e/measure.mjs [--tries 20] [--cpu-seconds 60] [--memory-minutes 30]
// with HALVORINE_DEV_APP, DISPLAY and PULSE_SERVER set as for the end-to-end test
// (scripts/services.sh). Prints: latency from a tone starting to its first loud frame in
// the page (p50, p95); CPU of the app, its web processes and the sound server, idle and
// while capturing; samples delivered to the page per second of wall time; PSS and USS of
// the app and its web processes at the start, every 10 minutes and the end of a long capture. Samples the engine
// lost show in the app's own log line at stop (none means none were lost).
import { parseArgs } from "node:util";
import { AppUnderTest, sleep } from "./harness.mjs";
import { SampleCounter, cpuShares, descendants, latencies, memory, percentile, processName, soundServerPid } from "./measures.mjs";

const { values: opt } = parseArgs({ options: {
  tries: { type: "string", default: "20" },
  "cpu-seconds": { type: "string", default: "60" },
  "memory-minutes": { type: "string", default: "30" },
} });
const stamp = () => new Date().toISOString().slice(11, 19);
const log = (line) => console.log(`[${stamp()}] ${line}`);

const app = await AppUnderTest.launch(process.env.HALVORINE_DEV_APP);
try {
  const pid = app.app.pid;
  await sleep(1500);
  const named = { app: pid };
  for (const p of descendants(pid)) named[`${processName(p)} ${p}`] = p;
  const server = soundServerPid();
  if (server) named["sound server"] = server;
  const report = (title, shares) =>
    log(`${title}: ${Object.entries(shares).map(([k, v]) => `${k} ${v.toFixed(2)}%`).join(", ")} of one core`);

  const cpuSecondsOpt = Number(opt["cpu-seconds"]);
  if (cpuSecondsOpt > 0) report(`CPU idle page, ${cpuSecondsOpt} s`, await cpuShares(named, cpuSecondsOpt, (s) => sleep(s * 1000)));

  log(`memory before capture: ${memory(pid)}`);
  const started = await app.invoke("start_remote_tap", { onFrames: { channel: "m" } });
  if (!started.ok) throw new Error(`start_remote_tap: ${started.error}`);
  const counter = new SampleCounter(app, "m");

  const tries = Number(opt.tries);
  if (tries > 0) {
    const ms = await latencies(app, "m", tries);
    log(`tone to first loud frame (ms), ${ms.length} of ${tries} tries: p50 ${percentile(ms, 50)}, p95 ${percentile(ms, 95)}`);
  }
  await counter.reset();  // the latency loop's takes were not counted; start counting here

  if (cpuSecondsOpt > 0) report(`CPU capturing, ${cpuSecondsOpt} s`, await cpuShares(named, cpuSecondsOpt, (s) => counter.run(s)));

  const minutes = Number(opt["memory-minutes"]);
  log(`memory at capture start: ${memory(pid)}`);
  for (let m = 1; m <= minutes; m++) {
    await counter.run(60, 10000);
    if (m % 10 === 0 || m === minutes) {
      log(`after ${m} min: ${counter.samples} samples in ${((counter.at - counter.since) / 1000).toFixed(1)} s = ` +
          `${counter.rate().toFixed(1)}/s (${((counter.rate() / 16000 - 1) * 100).toFixed(3)}% from 16000); ${memory(pid)}`);
    }
  }
  await app.invoke("stop_remote_tap");
  await sleep(300);  // the app's log line, if any, comes at stop
  log("stopped");
} finally {
  await app.close();
}
