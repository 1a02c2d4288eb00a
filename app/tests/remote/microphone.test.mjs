// The room microphone, end to end: PulseAudio's sine source as the default input, the
// application's real permission policy and a real WebKitGTK webview. A page of a product domain
// records through getUserMedia and Web Audio and must hear the sine; a page of an unrelated host
// gets no microphone at all; the allowed page never gets a camera.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Network, launch, page } from "./network.mjs";

const FREQUENCY = 660;
let network, app, sineModule, previousSource;

// Records through Web Audio until it has heard one second of sound, or for at most ten seconds,
// and measures the frequency in the parts that carry sound. WebKitGTK 2.50 with Debian 12's
// GStreamer 1.22 hands a microphone stream to Web Audio with long gaps of silence (about 80 to
// 90 % of the time on the test machine; the source itself is continuous), so the silent parts are
// left out and the share of sound is reported.
const RECORD = `
  const r = {};
  const labels = async () => (await navigator.mediaDevices.enumerateDevices())
    .filter((d) => d.kind === "audioinput").map((d) => d.label);
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    r.inputLabels = await labels();
    const ctx = new AudioContext();
    await ctx.resume();
    const source = ctx.createMediaStreamSource(stream);
    const tap = ctx.createScriptProcessor(1024, 1, 1);
    let sound = 0, halfPeriods = 0, spanned = 0, squares = 0, all = 0;
    tap.onaudioprocess = (e) => {
      const x = e.inputBuffer.getChannelData(0);
      all += x.length;
      // Zero crossings, placed between samples by linear interpolation; the time from the first to
      // the last one in a block holds whole half periods, wherever the sound starts or stops.
      let first = -1, last = -1, count = 0;
      for (let i = 1; i < x.length; ++i) {
        if ((x[i - 1] < 0) === (x[i] < 0) || Math.max(Math.abs(x[i - 1]), Math.abs(x[i])) < 0.01) continue;
        const at = i - 1 + x[i - 1] / (x[i - 1] - x[i]);
        if (first < 0) first = at;
        last = at;
        count++;
      }
      if (count < 3) return;
      halfPeriods += count - 1;
      spanned += last - first;
      for (let i = Math.ceil(first); i <= last; ++i) squares += x[i] * x[i];
      sound += last - first;
    };
    source.connect(tap);
    tap.connect(ctx.destination);
    for (let waited = 0; sound < ctx.sampleRate && waited < 10000; waited += 100) await sleep(100);
    stream.getTracks().forEach((t) => t.stop());
    r.seconds = sound / ctx.sampleRate;
    r.frequency = halfPeriods / 2 / (spanned / ctx.sampleRate);
    r.rms = Math.sqrt(squares / sound);
    r.soundShare = sound / all;
  } catch (e) {
    r.microphone = e.name;
    r.inputLabels = await labels();
  }
`;
// Asks for the camera alone and with the microphone (one request, answered as a whole), and
// then the microphone alone; runs with WebKit's fake devices, the machine having no camera.
const DEVICES = `
  const r = {};
  const ask = (constraints) => navigator.mediaDevices.getUserMedia(constraints).then(
    (s) => { s.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
  r.cameras = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "videoinput").length;
  r.camera = await ask({ video: true });
  r.cameraWithMicrophone = await ask({ audio: true, video: true });
  r.microphone = await ask({ audio: true });
  await mail("devices", r);
`;

const routes = {
  "https://acme.halvorine.app/meeting": `${RECORD} await mail("product", r); location.href = "https://evil.test/";`,
  "https://acme.halvorine.app/devices": DEVICES,
  "https://evil.test/": `${RECORD} await mail("unrelated host", r);`,
};

const pactl = (...args) => execFileSync("pactl", args, { encoding: "utf8" }).trim();

before(async () => {
  previousSource = pactl("get-default-source");
  sineModule = pactl("load-module", "module-sine-source", "source_name=halvorine_sine", `frequency=${FREQUENCY}`, "rate=48000");
  pactl("set-default-source", "halvorine_sine");
  network = await Network.start();
  network.route = (req, url) => {
    const key = url.origin + url.pathname;
    return key in routes ? page(routes[key]) : undefined;
  };
  app = launch(network, "https://acme.halvorine.app/meeting");
});
after(async () => {
  await app?.stop();
  await network?.close();
  if (sineModule) pactl("unload-module", sineModule);
  if (previousSource) try { pactl("set-default-source", previousSource); } catch { /* it may have been the sine */ }
});

test("a page of a product domain records the room microphone", async () => {
  const r = await network.mail("product", 30000);
  assert.equal(r.microphone, undefined, `getUserMedia failed: ${r.microphone}`);
  console.log(`heard ${r.seconds.toFixed(2)} s of sound, ${(100 * r.soundShare).toFixed(0)} % of what was recorded`);
  assert.ok(r.seconds > 0.3, `heard only ${r.seconds} s of sound`);
  assert.ok(Math.abs(r.frequency - FREQUENCY) < 10, `heard ${r.frequency} Hz`);
  assert.ok(r.rms > 0.05, `rms ${r.rms}`);
  assert.ok(r.inputLabels.length > 0 && r.inputLabels.every((l) => l !== ""), `input labels ${JSON.stringify(r.inputLabels)}`);
});

test("a page of an unrelated host gets no microphone and no device labels", async () => {
  const r = await network.mail("unrelated host", 30000);
  assert.equal(r.microphone, "NotAllowedError");
  assert.ok(r.inputLabels.every((l) => l === ""), `input labels ${JSON.stringify(r.inputLabels)}`);
});

test("the same page never gets the camera, alone or with the microphone", async () => {
  await app.stop();
  app = launch(network, "https://acme.halvorine.app/devices", { SHELL_TEST_MOCK_CAPTURE: "1" });
  assert.deepEqual(await network.mail("devices", 30000),
                   { cameras: 1, camera: "NotAllowedError", cameraWithMicrophone: "NotAllowedError", microphone: "granted" });
});
