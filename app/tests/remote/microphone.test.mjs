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

// A third party's frame that the product page lets use the microphone tries it directly, with
// the function taken from a fresh frame of its own and from inside that frame, and racing a child
// of its own: the child's server stalls after a doctype and a comment, so the child has committed
// but has no document element (no script of the page's world has run in it yet), and the frame
// calls the child's function over and over until the element arrives.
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

  const slow = document.createElement("iframe");
  slow.src = "/slow";
  document.body.appendChild(slow);
  const racing = () => {
    try {
      return slow.contentWindow.location.pathname === "/slow" && slow.contentDocument.documentElement === null;
    } catch (e) {
      return false;
    }
  };
  for (let waited = 0; !racing() && waited < 10000; waited += 2) await sleep(2);
  const answers = new Set();
  let calls = 0;
  while (racing() && calls < 50) {
    const devices = slow.contentWindow.navigator.mediaDevices;
    const taken = devices.getUserMedia;
    answers.add(await ask((c) => taken.call(devices, c)));
    calls++;
    await sleep(2);
  }
  r.racingChild = [...answers].sort().join(" ");
  r.racingCalls = calls;
  await mail("frame", r);
`;
// Commits at once (WebKit sniffs the first 512 bytes, so the comment carries the doctype past
// them) and gets its first element two seconds later.
const STALLING = { body: "<!doctype html><!--" + " ".repeat(2048) + "-->", stallMs: 2000,
                   rest: "<html><body>late</body></html>" };

const routes = {
  "https://acme.halvorine.app/meeting": `${RECORD} await mail("product", r); location.href = "https://evil.test/";`,
  "https://acme.halvorine.app/devices": DEVICES,
  "https://evil.test/": `${RECORD} await mail("unrelated host", r);`,
  "https://acme.halvorine.app/embeds": `
    const ask = (devices) => devices.getUserMedia({ audio: true }).then((s) => {
      s.getTracks().forEach((t) => t.stop()); return "granted"; }, (e) => e.name);
    const own = await ask(navigator.mediaDevices);
    // A srcdoc frame of its own has its origin.
    const inner = document.createElement("iframe");
    inner.srcdoc = "<p>inner</p>";
    const loaded = new Promise((resolve) => (inner.onload = resolve));
    document.body.appendChild(inner);
    await loaded;
    await mail("embedding page", { own, srcdocChild: await ask(inner.contentWindow.navigator.mediaDevices) });
    const f = document.createElement("iframe");
    f.allow = "microphone";
    f.src = "https://evil.test/listens";
    document.body.appendChild(f);`,
  "https://evil.test/listens": FRAME,
};
const stalling = { "https://evil.test/slow": STALLING };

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
    return key in routes ? page(routes[key]) : stalling[key];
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

// The frame's tries, with the guard in the web process on, and switched off: off, the frame is
// heard, which shows the rows can see what they guard against. The embedding page hears the room
// either way, so the rows cannot pass by refusing everybody.
test("a frame of another origin inside the product page gets no microphone, even when delegated", async () => {
  for (const [guard, frame] of [
    ["on", { direct: "NotAllowedError", borrowed: "NotAllowedError", inChild: "NotAllowedError",
             racingChild: "NotAllowedError" }],
    ["off", { racingChild: "granted" }],
  ]) {
    await app.stop();
    network.forget("embedding page", "frame");
    app = launch(network, "https://acme.halvorine.app/embeds", guard === "off" ? { SHELL_TEST_FRAME_GUARD: "off" } : {});
    assert.deepEqual(await network.mail("embedding page", 30000), { own: "granted", srcdocChild: "granted" },
                     `guard ${guard}`);
    const r = await network.mail("frame", 30000);
    console.log(`guard ${guard}: ${r.racingCalls} calls while the child had committed without an element`);
    assert.ok(r.racingCalls > 0, `guard ${guard}: the child never raced (${JSON.stringify(r)})`);
    const seen = Object.fromEntries(Object.keys(frame).map((k) => [k, r[k]]));
    assert.deepEqual(seen, frame, `guard ${guard}`);
  }
});
