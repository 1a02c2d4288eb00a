// Serves a directory on http://localhost:PORT/ (both loopback families), for the
// development build of the app, and other directories under path prefixes.
// Usage: node scripts/serve-static.mjs DIR PORT [/PREFIX/=DIR ...]
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";

const [root, port] = [path.resolve(process.argv[2] ?? "."), Number(process.argv[3] ?? 5173)];
const mounts = process.argv.slice(4).map((arg) => {
  const [prefix, dir] = arg.split("=");
  return [prefix, path.resolve(dir)];
});
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
                ".css": "text/css", ".json": "application/json", ".png": "image/png", ".svg": "image/svg+xml" };

const handler = async (req, res) => {
  const url = new URL(req.url, "http://localhost");
  const [prefix, base] = mounts.find(([p]) => url.pathname.startsWith(p)) ?? ["/", root];
  const rel = "/" + url.pathname.slice(prefix.length);
  const file = path.join(base, path.normalize(decodeURIComponent(rel)).replace(/^(\.\.[/\\])+/, ""));
  const target = file.endsWith(path.sep) || rel === "/" ? path.join(file, "index.html") : file;
  if (!target.startsWith(base)) { res.writeHead(403).end(); return; }
  try {
    const body = await fs.readFile(target);
    res.writeHead(200, { "content-type": types[path.extname(target)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end("not found");
  }
};
for (const host of ["127.0.0.1", "::1"]) {
  http.createServer(handler).listen(port, host).on("error", (e) => {
    if (host === "127.0.0.1") { console.error(`serve-static: ${e.message}`); process.exit(1); }
  });
}
console.error(`serving ${root} on http://localhost:${port}/`);
