// The room microphone, end to end: a continuous sine as the default input (a null sink the sine
// plays into, its monitor remapped to a source: PulseAudio's own sine source hands out 2 s
// blocks, more than a capture stream buffers, and the rest is dropped), the
// application's real permission policy and a real WebKitGTK webview. A page of a product domain
// records through getUserMedia and Web Audio and must hear the sine; a page of an unrelated host
// gets no microphone at all; the allowed page never gets a camera.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Network, launch, page } from "./network.mjs";

const FREQUENCY = 660;
let network, app, previousSource;
const modules = [];

// Records through Web Audio for two seconds from the first block that carries sound, and measures
// the frequency and the share of blocks (1024 samples each) that carry sound: the input is
// continuous, so every block must.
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
    let sound = 0, halfPeriods = 0, spanned = 0, squares = 0, blocks = 0, soundBlocks = 0;
    tap.onaudioprocess = (e) => {
      const x = e.inputBuffer.getChannelData(0);
      if (soundBlocks > 0) blocks++;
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
      if (soundBlocks++ === 0) blocks = 1;
      halfPeriods += count - 1;
      spanned += last - first;
      for (let i = Math.ceil(first); i <= last; ++i) squares += x[i] * x[i];
      sound += last - first;
    };
    source.connect(tap);
    tap.connect(ctx.destination);
    const wanted = 2 * ctx.sampleRate / 1024;
    for (let waited = 0; blocks < wanted && waited < 10000; waited += 100) await sleep(100);
    stream.getTracks().forEach((t) => t.stop());
    r.seconds = sound / ctx.sampleRate;
    r.frequency = halfPeriods / 2 / (spanned / ctx.sampleRate);
    r.rms = Math.sqrt(squares / sound);
    r.blocks = blocks;
    r.soundShare = soundBlocks / blocks;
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

// A third party's frame that the product page lets use the microphone tries it directly, and with
// the function taken from a fresh frame of its own and from inside that frame.
const FRAME = `
  const r = {};
  const ask = (gum) => gum({ audio: true }).then(
    (s) => { s.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
  r.direct = await ask((c) => navigator.mediaDevices.getUserMedia(c));
  const child = document.createElement("iframe");
  document.body.appendChild(child);
  const borrowed = child.contentWindow.MediaDevices.prototype.getUserMedia;
  r.borrowed = await ask((c) => borrowed.call(navigator.mediaDevices, c));
  r.inChild = await ask((c) => child.contentWindow.navigator.mediaDevices.getUserMedia(c));
  await mail("frame", r);
`;

const routes = {
  "https://acme.halvorine.app/meeting": `${RECORD} await mail("product", r); location.href = "https://evil.test/";`,
  "https://acme.halvorine.app/devices": DEVICES,
  "https://evil.test/": `${RECORD} await mail("unrelated host", r);`,
  "https://acme.halvorine.app/embeds": `
    const own = await navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => {
      s.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
    await mail("embedding page", own);
    const f = document.createElement("iframe");
    f.allow = "microphone";
    f.src = "https://evil.test/listens";
    document.body.appendChild(f);`,
  "https://evil.test/listens": FRAME,
};

const pactl = (...args) => execFileSync("pactl", args, { encoding: "utf8" }).trim();

before(async () => {
  previousSource = pactl("get-default-source");
  const defaultSink = pactl("get-default-sink");
  modules.push(pactl("load-module", "module-null-sink", "sink_name=halvorine_room", "rate=48000"));
  modules.push(pactl("load-module", "module-sine", "sink=halvorine_room", `frequency=${FREQUENCY}`));
  modules.push(pactl("load-module", "module-remap-source", "master=halvorine_room.monitor", "source_name=halvorine_mic"));
  pactl("set-default-sink", defaultSink);  // what the app plays and captures stays where it was
  pactl("set-default-source", "halvorine_mic");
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
  for (const m of modules.reverse()) pactl("unload-module", m);
  if (previousSource) try { pactl("set-default-source", previousSource); } catch { /* it may have been ours */ }
});

test("a page of a product domain records the room microphone", async () => {
  const r = await network.mail("product", 30000);
  assert.equal(r.microphone, undefined, `getUserMedia failed: ${r.microphone}`);
  console.log(`heard ${r.seconds.toFixed(2)} s of sound, in ${(100 * r.soundShare).toFixed(1)} % of ${r.blocks} blocks`);
  assert.ok(r.blocks > 80, `recorded only ${r.blocks} blocks`);
  assert.ok(r.soundShare >= 0.95, `sound in only ${(100 * r.soundShare).toFixed(1)} % of the blocks`);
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

test("a frame of another origin inside the product page gets no microphone, even when delegated", async () => {
  await app.stop();
  app = launch(network, "https://acme.halvorine.app/embeds");
  assert.equal(await network.mail("embedding page", 30000), "granted");
  assert.deepEqual(await network.mail("frame", 30000),
                   { direct: "NotAllowedError", borrowed: "NotAllowedError", inChild: "NotAllowedError" });
});
