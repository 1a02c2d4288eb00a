// Mistakes the generated types must refuse. Each line marked `// error TSnnnn` must fail with
// that code, and no other line may fail: types.test.mjs compares tsc's report with the marks.
import { image, menu } from "halvorine-page-api";
import { Channel, remoteTap, updater } from "halvorine-page-api/remote";
import { tray as remoteTray } from "halvorine-page-api/remote";

export async function mistakes(): Promise<void> {
  const frames = new Channel<number[]>(() => {});
  await remoteTap.start({ targetID: "system", onFrames: frames }); // error TS2561
  await remoteTap.strat({ onFrames: frames }); // error TS2551
  await remoteTap.start({ targetId: "system" }); // error TS2345
  await remoteTap.probeLevels({ durMs: "500" }); // error TS2322
  await remoteTray.new({}); // error TS2339
  const item = await menu.new({ kind: "MenuItem" });
  await image.size({ rid: item.rid }); // error TS2322
  const update = await updater.check();
  if (update) await updater.install({ updateRid: update.rid, bytesRid: update.rid }); // error TS2322
}
