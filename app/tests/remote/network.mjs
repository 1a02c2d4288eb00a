// A small internet on loopback for the application's webview (a test build: HALVORINE_TEST_NETWORK):
// an HTTPS server that answers for several host names with a certificate from a test CA made
// with openssl at test time, an HTTP proxy (CONNECT for https, absolute URLs for http) that the
// webview is pointed at, and a mailbox where pages post what they saw. The host test program
// (halvorine_window_host) runs the application as assembled by run(), starting on a given URL.
import http from "node:http";
import https from "node:https";
import net from "node:net";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";

export const HOSTS = ["acme.halvorine.app", "x.pellwick.app", "halvorine.app", "evil.test"];

function makeCertificate(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Halvorine test CA");
  run("req", ...ec, "-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=acme.halvorine.app");
  fs.writeFileSync(path.join(dir, "site.ext"), `subjectAltName=${HOSTS.map((h) => "DNS:" + h).join(",")}\n`);
  run("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
      "-extfile", "site.ext", "-out", "site.pem");
  return { key: path.join(dir, "site.key"), cert: path.join(dir, "site.pem") };
}

export class Network {
  #dir = fs.mkdtempSync(path.join(os.tmpdir(), "halvorine-net-"));
  #servers = [];
  #sockets = new Set();
  #mail = new Map();     // name -> value posted by a page
  #waiters = new Map();  // name -> resolve
  // (req, url) -> { body, headers?, stallMs?, rest? } or undefined for 404; url is a URL object.
  // With stallMs the body is sent at once and `rest` that much later.
  route = () => undefined;

  static async start() {
    const n = new Network();
    n.certificate = makeCertificate(n.#dir);
    const handler = (scheme) => (req, res) => n.#serve(scheme, req, res);
    const site = https.createServer({ key: fs.readFileSync(n.certificate.key), cert: fs.readFileSync(n.certificate.cert) },
                                    handler("https"));
    const plain = http.createServer(handler("http"));
    const proxy = http.createServer((req, res) => {
      // A plain http request through the proxy carries its absolute URL.
      try { req.url = new URL(req.url).pathname + new URL(req.url).search; } catch { res.writeHead(400).end(); return; }
      n.#serve("http", req, res);
    });
    proxy.on("connect", (req, client, head) => {
      const [host, port] = req.url.split(":");
      if (!HOSTS.includes(host) || port !== "443") { client.end("HTTP/1.1 403 Forbidden\r\n\r\n"); return; }
      const upstream = net.connect(site.address().port, "127.0.0.1", () => {
        client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
        upstream.write(head);
        upstream.pipe(client);
        client.pipe(upstream);
      });
      for (const s of [client, upstream]) { n.#sockets.add(s); s.on("error", () => {}); s.on("close", () => n.#sockets.delete(s)); }
    });
    for (const server of [site, plain, proxy]) {
      server.on("connection", (s) => { n.#sockets.add(s); s.on("close", () => n.#sockets.delete(s)); });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      n.#servers.push(server);
    }
    n.proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
    return n;
  }

  #serve(scheme, req, res) {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(`${scheme}://${req.headers.host}${req.url}`);
      if (req.method === "POST" && url.pathname === "/mail") {
        res.writeHead(204).end();
        this.#deliver(url.searchParams.get("name"), JSON.parse(body));
        return;
      }
      const page = this.route(req, url);
      if (!page) { res.writeHead(404).end(); return; }
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", ...page.headers });
      if (!page.stallMs) { res.end(page.body); return; }
      // The body so far, then nothing for a while, as a slow server sends it.
      res.write(page.body);
      const rest = setTimeout(() => res.end(page.rest ?? ""), page.stallMs);
      res.on("close", () => clearTimeout(rest));
    });
  }

  #deliver(name, value) {
    this.#mail.set(name, value);
    this.#waiters.get(name)?.(value);
  }

  // What a page posted under `name` (to /mail?name=... on its own origin).
  mail(name, timeoutMs = 20000) {
    if (this.#mail.has(name)) return Promise.resolve(this.#mail.get(name));
    let timer;
    return Promise.race([
      new Promise((resolve) => this.#waiters.set(name, resolve)).finally(() => clearTimeout(timer)),
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`no mail "${name}"`)), timeoutMs))),
    ]);
  }

  // Drops what pages posted under these names, for a run that posts them again.
  forget(...names) {
    for (const name of names) this.#mail.delete(name);
  }

  // Environment for the application under test.
  env() {
    return { ...process.env, SHELL_TEST_PROXY: this.proxyUrl, SHELL_TEST_CERTIFICATE: this.certificate.cert,
             SHELL_TEST_CERTIFICATE_HOSTS: HOSTS.join(",") };
  }

  async close() {
    for (const s of this.#sockets) s.destroy();
    await Promise.all(this.#servers.map((s) => new Promise((resolve) => s.close(resolve))));
    fs.rmSync(this.#dir, { recursive: true, force: true });
  }
}

// The application (the host test program) on `startUrl`, with `env` added to its environment.
export function launch(network, startUrl, env = {}) {
  const binary = process.env.HALVORINE_TEST_HOST;
  if (!binary) throw new Error("HALVORINE_TEST_HOST must name halvorine_window_host of a HALVORINE_TEST_NETWORK build");
  const child = spawn(binary, ["0.1.4", startUrl], { env: { ...network.env(), ...env }, stdio: ["ignore", "pipe", "inherit"] });
  const exited = once(child, "exit").then(([code, signal]) => ({ code, signal }));
  // What local test pages printed (their "report" and "say" calls), one JSON value a line.
  let printed = "";
  child.stdout.on("data", (chunk) => { printed += chunk; process.stdout.write(chunk); });
  return {
    child, exited,
    printed: () => printed.split("\n").filter((line) => line !== "").map((line) => JSON.parse(line)),
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

// Script shared by the test pages: settle a call into {ok} or {err}, post mail to the server.
export const PAGE_HELPERS = `
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const call = (c, a) => settle(window.shell.invoke(c, a));
  const mail = (name, value) => fetch("/mail?name=" + encodeURIComponent(name), { method: "POST", body: JSON.stringify(value) });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
`;

export const page = (script) => ({
  body: `<!doctype html><html><head><meta charset="utf-8"></head><body><script>"use strict";${PAGE_HELPERS}
(async () => { ${script} })().catch((e) => mail("page-error", String(e && e.stack || e)));
</script></body></html>`,
});
