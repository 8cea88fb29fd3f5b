'use strict';

const { spawn, execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http2 = require('http2');
const https = require('https');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const jwt = require('jsonwebtoken');

const ROOT = path.resolve(__dirname, '..');
const CERT_DIR = path.join(os.tmpdir(), 'paloracore-devservice-test-certs');

// Starts server.js on free ports; resolves once it printed its ready line.
async function startService(extraArgs = []) {
  execFileSync('bash', [path.join(ROOT, 'make-certs.sh'), CERT_DIR]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-test-'));
  const stateFile = path.join(dir, 'state.json');
  const child = spawn(process.execPath, [path.join(ROOT, 'server.js'), '--state-file', stateFile, '--cert-dir', CERT_DIR, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes(`devservice ready ${stateFile}\n`)) resolve();
    });
    child.once('exit', (code) => reject(new Error(`devservice exited with ${code} before it was ready`)));
  });
  const state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
  const ca = fs.readFileSync(state.caFile);
  return {
    state,
    stateFile,
    ca,
    child,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
      child.kill('SIGTERM');
      const result = await exited;
      fs.rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// One HTTPS/1.1 request on a fresh connection. body: string/Buffer, or an
// object sent as JSON.
function request(svc, { method = 'GET', path: p, headers = {}, body, port = svc.state.restPort }) {
  return new Promise((resolve, reject) => {
    let payload = body;
    const h = { ...headers };
    if (body !== undefined && typeof body !== 'string' && !Buffer.isBuffer(body)) {
      payload = JSON.stringify(body);
      h['content-type'] = h['content-type'] || 'application/json';
    }
    const req = https.request({
      host: '127.0.0.1', port, method, path: p, headers: h, ca: svc.ca, agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

async function control(svc, method, p, body) {
  const res = await request(svc, { method, path: `/__control${p}`, body });
  if (res.status !== 200) throw new Error(`control ${method} ${p} -> ${res.status} ${res.text}`);
  return res.json;
}

// A freshly registered application, with helpers that sign like the client.
async function newApp(svc) {
  const key = `app-${crypto.randomBytes(6).toString('hex')}`;
  const secret = crypto.randomBytes(16).toString('hex');
  await control(svc, 'POST', '/apps', { key, secret });
  // The token time is Unix time in whole seconds, as the client signs it.
  const sign = (extra = {}, s = secret) => jwt.sign({ timestamp: String(Math.floor(Date.now() / 1000)), ...extra }, s, { algorithm: 'HS256' });
  const headers = (extra = {}, s) => ({ app_id: key, authorization: `Bearer ${sign(extra, s)}` });
  return {
    key,
    secret,
    sign,
    headers,
    // Form request as the client sends it: labelled gzip, not compressed.
    form(method, p, params = '', { token, query = '' } = {}) {
      const h = { ...headers(token ? { token } : {}), 'content-encoding': 'gzip' };
      if (token) h.token = token;
      const hasBody = method === 'POST' || method === 'PUT';
      if (hasBody) h['content-type'] = 'application/x-www-form-urlencoded';
      return request(svc, { method, path: `/api/v3${p}${query ? `?${query}` : ''}`, headers: h, body: hasBody ? params : undefined });
    },
    async login(id, extra = '') {
      const res = await this.form('POST', '/login', `id=${encodeURIComponent(id)}${extra}`);
      if (res.status !== 200) throw new Error(`login ${id} -> ${res.status} ${res.text}`);
      return res.json.token;
    },
  };
}

// Several requests on one HTTP/2 session.
async function http2Requests(svc, requests) {
  const session = http2.connect(`https://127.0.0.1:${svc.state.restPort}`, { ca: svc.ca });
  try {
    const results = [];
    for (const r of requests) {
      results.push(await new Promise((resolve, reject) => {
        const stream = session.request({ ':method': r.method || 'GET', ':path': r.path, ...r.headers });
        let status;
        const chunks = [];
        stream.on('response', (h) => { status = h[':status']; });
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', () => resolve({ status, json: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
        stream.on('error', reject);
        stream.end(r.body);
      }));
    }
    return results;
  } finally {
    session.close();
  }
}

const gzip = (text) => zlib.gzipSync(Buffer.from(text));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(fn, timeoutMs = 3000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

module.exports = { startService, request, control, newApp, http2Requests, gzip, sleep, waitFor };
