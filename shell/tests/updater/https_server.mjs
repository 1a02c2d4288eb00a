// The update service as the updater's tests meet it: real TLS on 127.0.0.1, once over
// HTTP/1.1 and once over HTTP/2 (which has no reason phrases), the same routes over plain
// HTTP, and a plain HTTP proxy that tunnels CONNECT requests to loopback (and updates.test:443
// to the HTTP/1.1 server). Prints "h1 <port>", "h2 <port>", "plain <port>" and "proxy <port>",
// then serves until killed. --port fixes the HTTP/1.1 server's port (0: any free one).
//   /none              204
//   /files/<name>      a file of --root, with Content-Length
//   /chunked/<name>    the same without Content-Length
//   /status/<code>     that status; /reason a 404 with the reason "Gone Fishing"
//   /redirect?to=<url> 302 to the URL
//   /slow[?length=N]   a body that trickles forever (announcing N bytes, by default 1 GiB)
//   /echo              the request's headers as JSON
//   /tunnels           how many CONNECT tunnels the proxy has opened
//   /gated/<name>      a file of --root, only for a request with "X-Check: c" and "X-Download: d"
//   /api/desktop/update/<target>/<arch>/<version>
//                      the update service's answer: --root's "update.json", or 204 without it
import fs from 'node:fs';
import http2 from 'node:http2';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: { cert: { type: 'string' }, key: { type: 'string' }, root: { type: 'string' }, port: { type: 'string', default: '0' } },
});
const tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };

function serveFile(res, name, withLength) {
  const file = path.join(opts.root, path.basename(decodeURIComponent(name)));
  fs.stat(file, (err, st) => {
    if (err) { res.writeHead(404); res.end('missing'); return; }
    const headers = { 'content-type': 'application/octet-stream' };
    if (withLength) headers['content-length'] = st.size;
    res.writeHead(200, headers);
    fs.createReadStream(file).pipe(res);
  });
}

function handle(req, res) {
  const url = new URL(req.url, 'https://updates.test');
  const [, route, rest] = url.pathname.match(/^\/([^/]*)\/?(.*)$/) ?? [];
  switch (route) {
    case 'none': res.writeHead(204); res.end(); break;
    case 'files': serveFile(res, rest, true); break;
    case 'chunked': serveFile(res, rest, false); break;
    case 'status': res.writeHead(Number(rest)); res.end('status body'); break;
    case 'reason': res.writeHead(404, 'Gone Fishing'); res.end('gone'); break;
    case 'redirect': res.writeHead(302, { location: url.searchParams.get('to') }); res.end(); break;
    case 'slow': {
      res.writeHead(200, { 'content-length': Number(url.searchParams.get('length') ?? 2 ** 30) });
      const timer = setInterval(() => res.write(Buffer.alloc(1024, 0x61)), 50);
      res.on('close', () => clearInterval(timer));
      break;
    }
    case 'gated':
      if (req.headers['x-check'] === 'c' && req.headers['x-download'] === 'd') serveFile(res, rest, true);
      else { res.writeHead(403); res.end('headers missing'); }
      break;
    case 'api':
      if (fs.existsSync(path.join(opts.root, 'update.json'))) serveFile(res, 'update.json', true);
      else { res.writeHead(204); res.end(); }
      break;
    case 'tunnels': res.writeHead(200); res.end(String(tunnels)); break;
    case 'echo': {
      const body = JSON.stringify(req.headers);
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
      res.end(body);
      break;
    }
    default: res.writeHead(404); res.end('no route');
  }
}

let tunnels = 0;
const proxy = http.createServer((req, res) => { res.writeHead(405); res.end(); });
proxy.on('connect', (req, client, head) => {
  let [host, port] = req.url.split(':');
  // Like a proxy that resolves names itself: the update host is this server.
  if (host === 'updates.test' && port === '443') [host, port] = ['127.0.0.1', String(h1.address().port)];
  if (host !== '127.0.0.1') { client.end('HTTP/1.1 403 Forbidden\r\n\r\n'); return; }
  tunnels += 1;
  const upstream = net.connect(Number(port), host, () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on('error', () => client.destroy());
  client.on('error', () => upstream.destroy());
});

const h1 = https.createServer(tls, handle);
const h2 = http2.createSecureServer(tls, handle);
const plain = http.createServer(handle);
h1.listen(Number(opts.port), '127.0.0.1', () => {
  h2.listen(0, '127.0.0.1', () => {
    plain.listen(0, '127.0.0.1', () => {
      proxy.listen(0, '127.0.0.1', () => {
        process.stdout.write(`h1 ${h1.address().port}\nh2 ${h2.address().port}\nplain ${plain.address().port}\n` +
                             `proxy ${proxy.address().port}\n`);
      });
    });
  });
});
process.on('SIGTERM', () => process.exit(0));
