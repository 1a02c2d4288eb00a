// Process figures for the measuring scripts (not a test): CPU time, PSS, process trees,
// the private sound server, percentiles, and the latency and sample-count loops that
// drive a running app.
import fs from "node:fs";
import { playTone, sleep } from "./harness.mjs";

const ticksPerSecond = 100;  // USER_HZ

const statFields = (pid) => fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
export const cpuSeconds = (pid) => { const f = statFields(pid); return (Number(f[11]) + Number(f[12])) / ticksPerSecond; };
export const processName = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();

export function descendants(pid) {
  const children = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(statFields(entry)[1]) === pid) children.push(Number(entry), ...descendants(Number(entry)));
    } catch { /* gone */ }
  }
  return children;
}

// The PulseAudio daemon started by scripts/services.sh for this shell: its command line
// names the services directory.
export function soundServerPid() {
  const dir = process.env.HALVORINE_SERVICES_DIR;
  if (!dir) return null;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (processName(entry) === "pulseaudio" && cmdline.includes(dir)) return Number(entry);
    } catch { /* gone */ }
  }
  return null;
}

// PSS and USS (private pages only) in KiB. PSS shares libraries among every process that
// maps them, so it moves when other WebKit processes come and go; USS does not.
export function memoryKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty") };
  } catch { return { pss: 0, uss: 0 }; }
}
export const pssKiB = (pid) => memoryKiB(pid).pss;

// "PSS 123.4 MB, USS 80.2 MB (halvorine-deskt 60.1/33.5, ...)" for a process and its
// children that hold memory, per process PSS/USS in MB.
export function memory(pid) {
  const mb = (kib) => (kib / 1024).toFixed(1);
  const tree = [pid, ...descendants(pid)].map((p) => ({ name: processName(p), ...memoryKiB(p) })).filter((p) => p.pss > 1024);
  const total = (k) => mb(tree.reduce((s, p) => s + p[k], 0));
  return `PSS ${total("pss")} MB, USS ${total("uss")} MB (${tree.map((p) => `${p.name} ${mb(p.pss)}/${mb(p.uss)}`).join(", ")})`;
}

export const percentile = (xs, p) =>
  xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))] : NaN;

// Percent of one core each named process used over `seconds` while `during` runs.
export async function cpuShares(named, seconds, during) {
  const before = Object.fromEntries(Object.entries(named).map(([k, pid]) => [k, cpuSeconds(pid)]));
  const began = Date.now();
  await during(seconds);
  const wall = (Date.now() - began) / 1000;
  return Object.fromEntries(Object.entries(named).map(([k, pid]) => [k, (100 * (cpuSeconds(pid) - before[k])) / wall]));
}

// Tone-to-page latency: plays a short tone, and reads when the page first saw it loud.
export async function latencies(app, channel, tries) {
  const result = [];
  for (let i = 0; i < tries; i++) {
    await sleep(400);
    await app.take(channel);
    const startedAt = await playTone({ frequency: 440, seconds: 0.3 });
    await sleep(200);
    const { firstLoudAt } = await app.take(channel);
    if (firstLoudAt !== null) result.push(firstLoudAt - startedAt);
  }
  return result;
}

// Counts what a channel receives: take() every `everyMs`, adding up the samples.
export class SampleCounter {
  constructor(app, channel) { this.app = app; this.channel = channel; this.samples = 0; this.since = Date.now(); }
  async take() { this.samples += (await this.app.take(this.channel)).samples.length; this.at = Date.now(); }
  // Counts from now on: what arrived before is taken and forgotten.
  async reset() { await this.take(); this.samples = 0; this.since = this.at; }
  async run(seconds, everyMs = 5000) {
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) { await sleep(Math.min(everyMs, Math.max(0, end - Date.now()))); await this.take(); }
  }
  rate() { return this.samples / ((this.at - this.since) / 1000); }
}
