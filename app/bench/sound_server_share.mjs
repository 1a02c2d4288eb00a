// The sound server's share of a capture, run by hand (not a pass/fail test), for builds that
// differ only in the record stream's request (app/bench/sound_server_share.sh builds them):
//   node app/bench/sound_server_share.mjs --apps "20ms+adjust=path,50ms=path" [--seconds 40] [--tries 20] [--rounds 3]
// with DISPLAY and PULSE_SERVER from scripts/services.sh. While quiet noise plays into the
// default sink, as a call's audio would, each build is measured with its page loaded but no
// capture (playback only), then capturing: CPU of the sound server and of the app with its web
// processes, the playing sink's configured latency (a capture must not lower it), tone-to-page
// latency p50/p95 and samples delivered per second. Builds take turns within a round; CPU is
// the median over rounds, latencies are pooled. Samples the engine lost show in the app's own
// log line at stop (none printed means none were lost).
import { spawn, execFileSync } from "node:child_process";
import { parseArgs } from "node:util";
import { AppUnderTest, sleep } from "../tests/e2e/harness.mjs";
import { SampleCounter, cpuSeconds, descendants, latencies, percentile, soundServerPid } from "../tests/e2e/measures.mjs";

const { values: opt } = parseArgs({ options: {
  apps: { type: "string" },
  seconds: { type: "string", default: "40" },
  tries: { type: "string", default: "20" },
  rounds: { type: "string", default: "3" },
  "call-latency": { type: "string", default: "200" },  // ms the call's playback stream asks for
} });
const builds = opt.apps.split(",").map((pair) => { const [label, path] = pair.split("="); return { label, path }; });
const seconds = Number(opt.seconds);
const serverPids = process.env.HALVORINE_SOUND_SERVER_PIDS
  ? process.env.HALVORINE_SOUND_SERVER_PIDS.split(" ").map(Number)
  : [soundServerPid()].filter(Boolean);
if (!serverPids.length) throw new Error("no sound server of scripts/services.sh found");

// Quiet noise (well under the tone detector's threshold) from a playback stream asking for
// --call-latency ms, for as long as the run lasts.
function playNoise() {
  const rate = 48000, frames = rate;  // one second, repeated
  const data = new Int16Array(frames * 2);
  for (let i = 0; i < data.length; i++) data[i] = Math.round((Math.random() * 2 - 1) * 600);
  const pacat = spawn("pacat", ["--playback", "--raw", "--format=s16le", `--rate=${rate}`, "--channels=2",
                                `--latency-msec=${opt["call-latency"]}`, "--client-name=call-audio"], { stdio: ["pipe", "ignore", "inherit"] });
  const feed = () => { if (pacat.stdin.writable) pacat.stdin.write(Buffer.from(data.buffer), feed); };
  pacat.stdin.on("error", () => {});
  feed();
  return pacat;
}

// The latency the playing sink is configured for, in ms (`pactl list sinks`): what every
// stream on it, the call's included, lives with.
function callSinkLatencyMs() {
  const text = execFileSync("pactl", ["list", "sinks"], { encoding: "utf8" });
  for (const block of text.split(/\n(?=Sink #)/)) {
    if (!/State: RUNNING/.test(block)) continue;
    const m = /Latency: \d+ usec, configured (\d+) usec/.exec(block);
    if (m) return Number(m[1]) / 1000;
  }
  return NaN;
}

const sum = (pids) => pids.reduce((s, p) => { try { return s + cpuSeconds(p); } catch { return s; } }, 0);
const usage = (pid) => ({ ours: sum([pid, ...descendants(pid)]), server: sum(serverPids) });
async function measure(app, during) {
  const before = usage(app.app.pid);
  const began = Date.now();
  const latency = [];
  const ticker = setInterval(() => latency.push(callSinkLatencyMs()), 2000);
  await during();
  clearInterval(ticker);
  const wall = (Date.now() - began) / 1000;
  const after = usage(app.app.pid);
  return { ours: (100 * (after.ours - before.ours)) / wall, server: (100 * (after.server - before.server)) / wall,
           sinkMs: percentile(latency.filter((x) => !Number.isNaN(x)), 50) };
}

const rows = new Map();  // label -> figures over rounds
const row = (label) => rows.get(label) ?? rows.set(label, { label, ours: [], server: [], sinkMs: [], ms: [], rates: [] }).get(label);
const noise = playNoise();
try {
  await sleep(1000);
  for (let round = 0; round < Number(opt.rounds); round++) {
    for (const build of builds) {
      const app = await AppUnderTest.launch(build.path);
      try {
        await sleep(2000);
        const idle = await measure(app, () => sleep(seconds * 1000));
        const started = await app.invoke("start_remote_tap", { onFrames: { channel: "m" } });
        if (!started.ok) throw new Error(`start_remote_tap: ${started.error}`);
        await sleep(1000);
        const counter = new SampleCounter(app, "m");
        await counter.reset();
        const capturing = await measure(app, () => counter.run(seconds));
        const r = row(build.label), p = row(`${build.label} playback only`);
        for (const k of ["ours", "server", "sinkMs"]) { r[k].push(capturing[k]); p[k].push(idle[k]); }
        r.rates.push(counter.rate());
        r.ms.push(...(await latencies(app, "m", Number(opt.tries))));
        await app.invoke("stop_remote_tap");
        await sleep(300);
      } finally {
        await app.close();
      }
      console.log(`round ${round + 1}: ${build.label} done`);
    }
  }
} finally {
  noise.kill();
}

const median = (xs) => percentile(xs, 50);
console.log(`sound server: ${process.env.HALVORINE_SOUND_SERVER ?? "pulseaudio"}; call stream asks for ${opt["call-latency"]} ms; ` +
            `CPU in % of one core, medians of ${opt.rounds} rounds of ${seconds} s`);
console.log("build                     sound server   app+web   sink latency ms (conf.)   tone-to-page p50/p95 ms   samples/s");
for (const r of rows.values()) {
  const lat = r.ms.length ? `${percentile(r.ms, 50)}/${percentile(r.ms, 95)} (${r.ms.length})` : "-";
  const rate = r.rates.length ? (r.rates.reduce((a, b) => a + b, 0) / r.rates.length).toFixed(1) : "-";
  console.log(`${r.label.padEnd(25)} ${median(r.server).toFixed(2).padStart(12)} ${median(r.ours).toFixed(2).padStart(9)} ` +
              `${median(r.sinkMs).toFixed(1).padStart(24)} ${lat.padStart(25)} ${rate.padStart(11)}`);
}
