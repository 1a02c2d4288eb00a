// Runs the real application (a development build, told to open this harness's server on a
// free port through HALVORINE_DEV_URL) against a page that the test drives step by step over HTTP, and plays sound into the
// default PulseAudio sink. Needs DISPLAY and PULSE_SERVER (scripts/services.sh).
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { once } from "node:events";

const here = path.dirname(new URL(import.meta.url).pathname);

export class AppUnderTest {
  #servers = [];
  #pendingStep = null;   // a step waiting for the page to ask for it
  #stepWaiter = null;    // the page's /step request waiting for a step
  #doneWaiter = null;
  #helloWaiters = [];
  app = null;
  exit = null;

  static async launch(binary, { page = path.join(here, "page", "index.html") } = {}) {
    const t = new AppUnderTest();
    const port = await t.#serve(fs.readFileSync(page));
    const hello = t.waitHello();
    t.app = spawn(binary, [], {
      stdio: ["ignore", "inherit", "inherit"],
      env: { ...process.env, HALVORINE_DEV_URL: `http://localhost:${port}/` },
    });
    t.exit = once(t.app, "exit");
    await Promise.race([hello, t.exit.then(([code]) => { throw new Error(`app exited early with ${code}`); })]);
    return t;
  }

  // Serves on one free port on both loopback addresses ("localhost" may be either); returns it.
  async #serve(pageBody) {
    const handler = (req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        if (req.url === "/" || req.url.startsWith("/?")) {
          res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(pageBody);
        } else if (req.url === "/hello") {
          res.end("{}");
          for (const w of this.#helloWaiters.splice(0)) w(JSON.parse(body));
        } else if (req.url === "/step") {
          const send = (step) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(step));
          if (this.#pendingStep) { send(this.#pendingStep); this.#pendingStep = null; }
          else this.#stepWaiter = send;
        } else if (req.url === "/done") {
          res.end("{}");
          const w = this.#doneWaiter;
          this.#doneWaiter = null;
          w?.(JSON.parse(body));
        } else {
          res.writeHead(404).end();
        }
      });
    };
    const listen = (port, host) => new Promise((resolve, reject) => {
      const server = http.createServer(handler);
      server.keepAliveTimeout = 0;
      server.once("error", reject).listen(port, host, () => resolve(server));
    });
    for (let attempt = 0; ; ++attempt) {
      const first = await listen(0, "127.0.0.1");
      const port = first.address().port;
      try {
        this.#servers.push(first, await listen(port, "::1"));
        return port;
      } catch (e) {
        // Taken on the other address by someone else: try another port.
        first.close();
        if (e.code !== "EADDRINUSE" || attempt === 20) throw e;
      }
    }
  }

  waitHello(timeoutMs = 20000) {
    return withTimeout(new Promise((resolve) => this.#helloWaiters.push(resolve)), timeoutMs, "the page never loaded");
  }

  // Runs one step in the page and resolves with its result.
  step(step, timeoutMs = 10000) {
    const done = new Promise((resolve) => (this.#doneWaiter = resolve));
    if (this.#stepWaiter) { const w = this.#stepWaiter; this.#stepWaiter = null; w(step); }
    else this.#pendingStep = step;
    return withTimeout(done, timeoutMs, `step ${step.op} got no answer`);
  }

  invoke(command, args) { return this.step({ op: "invoke", command, args }); }
  take(channel) { return this.step({ op: "take", channel }); }

  async reload() {
    const hello = this.waitHello();
    await this.step({ op: "reload" });
    await hello;
  }

  async close() {
    if (this.app && this.app.exitCode === null && this.app.signalCode === null) {
      this.app.kill("SIGTERM");
      await this.exit;
    }
    for (const s of this.#servers) { s.closeAllConnections?.(); s.close(); }
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(what)), ms))),
  ]);
}

// Plays a sine into the default sink; resolves when pacat has played it all.
export async function playTone({ frequency = 1000, seconds = 1, amplitude = 0.5, rate = 48000 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) data[2 * i] = data[2 * i + 1] = amplitude * Math.sin((2 * Math.PI * frequency * i) / rate);
  const pacat = spawn("pacat", ["--playback", "--raw", "--format=float32le", `--rate=${rate}`, "--channels=2", "--latency-msec=20"],
                      { stdio: ["pipe", "ignore", "inherit"] });
  const startedAt = Date.now();
  pacat.stdin.end(Buffer.from(data.buffer));
  const [code] = await once(pacat, "exit");
  if (code !== 0) throw new Error(`pacat exited with ${code}`);
  return startedAt;
}

// Frequency from zero crossings and level (RMS, full scale 1.0) of the loud part of a capture.
export function analyse(samples, threshold = 3000) {
  const first = samples.findIndex((s) => Math.abs(s) > threshold);
  let last = samples.length - 1;
  while (last > 0 && Math.abs(samples[last]) <= threshold) last--;
  if (first < 0 || last - first < 1600) return { frequency: 0, rms: 0, loudSamples: 0 };
  // Skip the edges, where the tone fades in and out of the window.
  const from = first + 160, to = last - 160;
  let crossings = 0, sum = 0;
  for (let i = from + 1; i <= to; i++) {
    if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
    sum += samples[i] * samples[i];
  }
  const seconds = (to - from) / 16000;
  return { frequency: crossings / 2 / seconds, rms: Math.sqrt(sum / (to - from)) / 32767, loudSamples: last - first };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
