// The page-API demo: what a meeting page does with the helper, through the typed client's
// remote entry point (the commands a hosted meeting page may call). tsc --strict checks this
// file against the generated types (page-api/tests/types.test.mjs).
import { Channel, int16Samples, remoteTap } from "halvorine-page-api/remote";

/** @param {string} id */
const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const hasBridge = "shell" in window;

/** @param {string} text @param {boolean} [isError] */
function setStatus(text, isError) {
  $("status").textContent = text;
  $("status").className = isError ? "error" : "";
}

// The last two seconds of audio for the waveform.
const history = new Int16Array(32000);
let frames = 0;
/** @type {[number, number][]} */
let received = [];

// One frame message: 16000 samples per second, mono, signed 16-bit, as bytes.
/** @param {number[]} message */
function onFrame(message) {
  const samples = int16Samples(message);
  frames++;
  history.copyWithin(0, samples.length);
  history.set(samples.subarray(Math.max(0, samples.length - history.length)), Math.max(0, history.length - samples.length));
  const now = performance.now();
  received.push([now, samples.length]);
  while (received.length && now - received[0][0] > 2000) received.shift();
  let sum = 0;
  for (const s of samples) sum += s * s;
  const rms = Math.sqrt(sum / Math.max(1, samples.length)) / 32767;
  const db = rms > 0 ? 20 * Math.log10(rms) : -Infinity;
  $("level").style.width = Math.max(0, Math.min(100, (db + 60) / 60 * 100)) + "%";
  $("dbfs").textContent = isFinite(db) ? db.toFixed(1) + " dBFS" : "silence";
  $("frames").textContent = String(frames);
  const span = received.length > 1 ? (now - received[0][0]) / 1000 : 0;
  if (span > 0.5) $("rate").textContent = String(Math.round(received.slice(1).reduce((n, r) => n + r[1], 0) / span));
}

function draw() {
  const canvas = /** @type {HTMLCanvasElement} */ ($("wave"));
  const g = canvas.getContext("2d");
  if (!g) return;
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = "#e47a9d";
  g.lineWidth = 2;
  g.beginPath();
  const mid = canvas.height / 2, step = history.length / canvas.width;
  for (let x = 0; x < canvas.width; x++) {
    let peak = 0;
    for (let i = Math.floor(x * step); i < Math.floor((x + 1) * step); i++) peak = Math.max(peak, Math.abs(history[i]));
    const h = peak / 32767 * mid;
    g.moveTo(x, mid - h);
    g.lineTo(x, mid + h);
  }
  g.stroke();
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

const noBridge = "open this page in the Halvorine window (development build)";

$("list").onclick = async () => {
  try { $("targets").textContent = JSON.stringify(await remoteTap.listTargets(), null, 2); }
  catch (e) { $("targets").textContent = "error: " + (hasBridge ? e : noBridge); }
};
$("probe").onclick = async () => {
  try { $("targets").textContent = JSON.stringify(await remoteTap.probeLevels({ durMs: 500 }), null, 2); }
  catch (e) { $("targets").textContent = "error: " + (hasBridge ? e : noBridge); }
};
$("start").onclick = async () => {
  try {
    await remoteTap.start({ targetId: "system", onFrames: new Channel(onFrame) });
    frames = 0; received = [];
    setStatus("capturing");
  } catch (e) { setStatus(hasBridge ? String(e) : noBridge, true); }
};
$("stop").onclick = async () => {
  try { await remoteTap.stop(); setStatus("stopped"); }
  catch (e) { setStatus(hasBridge ? String(e) : noBridge, true); }
};
if (!hasBridge) setStatus("no bridge: " + noBridge, true);
