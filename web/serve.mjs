#!/usr/bin/env node
// Serves the page on this machine only: node web/serve.mjs [PORT] (8024 by
// default; 0 picks a free one). Any static server does as well, e.g.
// `python3 -m http.server -d web`: the page has no server logic. Module
// scripts and workers are blocked on file://, so some server it needs.
//
// As a module, startServer({ port, root, pkg }) starts one and resolves to
// { server, url } (the browser tests use it); pkg, a folder with the
// package's index.js and rangekit.wasm, is served as vendor/rangekit/ in
// place of the link there (a build tree's <build>/js).
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ts': 'text/plain; charset=utf-8',
};

export function startServer({ port = 8024, root = here, host = '127.0.0.1', pkg = null } = {}) {
  const base = resolve(root);
  const vendor = '/vendor/rangekit/';
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end('bad request');
      return;
    }
    // Inside the page's folder, by name (vendor/rangekit is a link to the
    // package's build, outside it, and is followed).
    const fromPkg = pkg && path.startsWith(vendor);
    const top = fromPkg ? resolve(pkg) : base;
    const rel = fromPkg ? path.slice(vendor.length) : path;
    const file = normalize(join(top, rel.endsWith('/') ? `${rel}index.html` : rel));
    if (file !== top && !file.startsWith(top + sep)) {
      res.writeHead(403).end('outside the page');
      return;
    }
    let st;
    try {
      st = statSync(file);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end(`not found: ${path}`);
      return;
    }
    if (st.isDirectory()) {
      res.writeHead(301, { location: `${path}/` }).end();
      return;
    }
    res.writeHead(200, {
      'content-type': TYPES[extname(file)] || 'application/octet-stream',
      'content-length': st.size,
      'cache-control': 'no-cache',
    });
    if (req.method === 'HEAD') return res.end();
    createReadStream(file).pipe(res);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => {
      const { port: p } = server.address();
      ok({ server, url: `http://${host}:${p}/` });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = process.argv[2] === undefined ? 8024 : Number(process.argv[2]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`serve.mjs: ${process.argv[2]} is no port number (0 to 65535)`);
    process.exit(2);
  }
  try {
    statSync(join(here, 'vendor', 'rangekit', 'index.js'));
  } catch {
    console.error('serve.mjs: vendor/rangekit/index.js is missing: build the package first (cd js && npm ci && npm run build)');
    process.exit(1);
  }
  startServer({ port }).then(
    ({ url }) => console.log(`The rangekit page: ${url} (Ctrl-C ends it)`),
    (e) => {
      console.error(`serve.mjs: cannot listen on 127.0.0.1:${port}: ${e.message}`);
      process.exit(1);
    },
  );
}
