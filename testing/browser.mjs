// How the browser tests start Debian's Chromium: the one on PATH (or $CHROMIUM), headless,
// with its background traffic off, since this machine's closed network refuses it. The driver
// adds --no-sandbox itself where the sandbox cannot start.
import fs from "node:fs";
import path from "node:path";

function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {}
  }
  return undefined;
}

export function chromiumLaunchOptions() {
  const executablePath = process.env.CHROMIUM || onPath("chromium");
  if (!executablePath) throw new Error("chromium is not on PATH (scripts/install-deps.sh test installs it)");
  return {
    executablePath,
    headless: true,
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--no-first-run"],
  };
}
