// The page hears the remote participants, end to end: the real app, a real WebKitGTK page,
// a real PulseAudio daemon. HALVORINE_DEV_APP names a development build of the app.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { AppUnderTest, playTone, analyse, sleep } from "./harness.mjs";

const binary = process.env.HALVORINE_DEV_APP;
let app;

before(async () => {
  assert.ok(binary, "HALVORINE_DEV_APP must name the development build of halvorine-desktop");
  app = await AppUnderTest.launch(binary);
});
after(async () => app?.close());

test("a tone played into the default sink reaches the page as 16 kHz frames", async () => {
  assert.deepEqual(await app.invoke("start_remote_tap", { targetId: "system", onFrames: { channel: "a" } }),
                   { ok: true, value: null });
  assert.deepEqual(await app.invoke("start_remote_tap", { onFrames: { channel: "b" } }),
                   { ok: false, error: "remote capture already running" });

  await sleep(300);
  await app.take("a");
  const from = Date.now();
  await playTone({ frequency: 1000, seconds: 1.2, amplitude: 0.5 });
  await sleep(2000 - (Date.now() - from));
  const heard = await app.take("a");
  const elapsed = (Date.now() - from) / 1000;

  assert.equal(heard.malformed, 0);
  const { frequency, rms } = analyse(heard.samples);
  assert.ok(Math.abs(frequency - 1000) < 15, `frequency ${frequency}`);
  assert.ok(Math.abs(rms - 0.5 / Math.SQRT2) < 0.05, `rms ${rms}`);
  // Frames arrive every ~100 ms, so the count lags the clock by up to a turn.
  const rate = heard.samples.length / elapsed;
  assert.ok(rate > 14500 && rate < 16500, `samples per second ${rate}`);

  const second = await app.take("b");
  assert.equal(second.messages, 0, "the refused start's channel receives nothing");
});

test("after stop answers, the old channel receives nothing more; a new start gets a new stream", async () => {
  assert.deepEqual(await app.invoke("stop_remote_tap"), { ok: true, value: null });
  const atStop = (await app.take("a")).messages;
  await sleep(400);
  assert.equal((await app.take("a")).messages, atStop);
  assert.deepEqual(await app.invoke("stop_remote_tap"), { ok: true, value: null });

  assert.deepEqual(await app.invoke("start_remote_tap", { onFrames: { channel: "c" } }), { ok: true, value: null });
  await sleep(500);
  assert.ok((await app.take("c")).messages >= 2);
});

test("a reloaded page finds the capture still running until it stops it", async () => {
  await app.reload();
  assert.deepEqual(await app.invoke("start_remote_tap", { onFrames: { channel: "d" } }),
                   { ok: false, error: "remote capture already running" });
  assert.deepEqual(await app.invoke("stop_remote_tap"), { ok: true, value: null });
  assert.deepEqual(await app.invoke("start_remote_tap", { onFrames: { channel: "e" } }), { ok: true, value: null });
  await sleep(400);
  assert.ok((await app.take("e")).messages >= 2);
  assert.deepEqual(await app.invoke("stop_remote_tap"), { ok: true, value: null });
});
