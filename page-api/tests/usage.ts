// Typed usage of the generated client that must compile under --strict: the local page's entry
// point (every granted command) and the remote one, handles passed from one command to the next.
import { appWindow, image, menu, path, tray, type Rid } from "halvorine-page-api";
import { Channel, app, int16Samples, remoteTap, updater, type DownloadEvent } from "halvorine-page-api/remote";

export async function meeting(): Promise<void> {
  const [target] = await remoteTap.listTargets();
  const frames = new Channel<number[]>((frame) => int16Samples(frame).length);
  await remoteTap.start({ targetId: target?.id ?? null, onFrames: frames });
  await tray.setState({ product: "halvorine", status: "recording" });
  const levels = await remoteTap.probeLevels();
  levels.map((l) => l.peak ?? 0);
  await remoteTap.stop();
  const version: string = await app.version();
  const update = await updater.check({ headers: [["X-Version", version]], timeout: 30000 });
  if (update) {
    const events = new Channel<DownloadEvent>((e) => (e.event === "Progress" ? e.data.chunkLength : 0));
    const bytes = await updater.download({ rid: update.rid, onEvent: events });
    await updater.install({ updateRid: update.rid, bytesRid: bytes });
  }
}

export async function launcher(): Promise<void> {
  const icon: Rid<"image"> = await image.new({ rgba: [0, 0, 0, 0], width: 1, height: 1 });
  const save = await menu.new({ kind: "MenuItem", options: { id: "save", text: "Save", icon } });
  const bar = await menu.new({ kind: "Menu", options: { items: [save.rid] } });
  await menu.setAsWindowMenu({ rid: bar.rid });
  const made = await tray.new({ options: { icon, menu: bar.rid, tooltip: "Meeting" } });
  await tray.setVisible({ rid: made.rid, visible: true });
  const size = await image.size({ rid: icon });
  await appWindow.title();
  await path.join({ paths: ["/tmp", String(size.width)] });
}
