'use strict';

const zlib = require('zlib');
const qs = require('qs');
const { badRequest, ServiceError, Codes } = require('./errors');

const MAX_BODY = 20 * 1024 * 1024;

function readBody(req, limit = MAX_BODY) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new ServiceError(413, Codes.BAD_REQUEST, 'Request body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
    req.on('aborted', () => reject(new Error('request aborted')));
  });
}

// The client labels every body "Content-Encoding: gzip" whether or not it is
// compressed; only bodies that really start with the gzip magic are inflated.
function decodeBody(raw) {
  if (raw.length >= 2 && raw[0] === 0x1f && raw[1] === 0x8b) {
    try {
      return { text: zlib.gunzipSync(raw).toString('utf8'), gzipped: true };
    } catch {
      throw badRequest('Body starts like gzip but does not inflate');
    }
  }
  return { text: raw.toString('utf8'), gzipped: false };
}

const QS_OPTIONS = { depth: 10, arrayLimit: 10000, parameterLimit: 10000 };

function parseQuery(raw) {
  return qs.parse(raw || '', QS_OPTIONS);
}

function mediaType(headers) {
  return String(headers['content-type'] || '').split(';')[0].trim().toLowerCase();
}

// Body parameters: form bodies via qs (arrays/objects from brackets, scalars
// stay strings), JSON bodies via JSON.parse. Anything else carries no params.
function parseBodyParams(headers, text) {
  const type = mediaType(headers);
  if (text.length === 0) return {};
  if (type === 'application/x-www-form-urlencoded') return qs.parse(text, QS_OPTIONS);
  if (type === 'application/json' || type.endsWith('+json')) {
    let value;
    try {
      value = JSON.parse(text);
    } catch (err) {
      throw badRequest(`Body is not valid JSON: ${err.message}`);
    }
    return value;
  }
  return {};
}

// The client may have gone while a scripted delay ran.
function isGone(res) {
  return res.headersSent || res.writableEnded || res.destroyed || Boolean(res.stream && res.stream.destroyed);
}

function sendJson(res, status, value, extraHeaders = {}) {
  if (isGone(res)) return;
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': body.length,
    ...extraHeaders,
  });
  res.end(body);
}

function sendRaw(res, status, body, contentType, extraHeaders = {}) {
  if (isGone(res)) return;
  const buf = Buffer.from(body);
  res.writeHead(status, { 'content-type': contentType, 'content-length': buf.length, ...extraHeaders });
  res.end(buf);
}

// Streams a JSON text of exactly `total` bytes ("aaa…" in quotes; a bare digit below two
// bytes) without a content-length, as it would arrive from a peer that never says how much
// comes. Stops as soon as the client resets the stream or the connection.
function streamBody(res, status, total, extraHeaders = {}) {
  if (isGone(res)) return;
  res.writeHead(status, { 'content-type': 'application/json', ...extraHeaders });
  const closed = () => res.destroyed || res.writableEnded || Boolean(res.stream && res.stream.destroyed);
  const chunkSize = 64 * 1024;
  let sent = 0;
  const pump = () => {
    while (sent < total) {
      if (closed()) return;
      const n = Math.min(chunkSize, total - sent);
      const piece = Buffer.alloc(n, 'a');
      if (total < 2) piece.fill('1');
      else {
        if (sent === 0) piece[0] = 0x22;
        if (sent + n === total) piece[n - 1] = 0x22;
      }
      sent += n;
      if (!res.write(piece)) {
        res.once('drain', pump);
        return;
      }
    }
    if (!closed()) res.end();
  };
  res.on('error', () => {});
  pump();
}

function splitUrl(url) {
  const q = url.indexOf('?');
  return q < 0 ? { path: url, query: '' } : { path: url.slice(0, q), query: url.slice(q + 1) };
}

function isLoopback(address) {
  if (!address) return false;
  return address === '::1' || /^(::ffff:)?127\./.test(address);
}

// Buffers cannot go through JSON as they are: they become {"$binary": "<base64>"}
// on the way out and are turned back into Buffers on the way in.
function toJsonSafe(value) {
  if (Buffer.isBuffer(value)) return { $binary: value.toString('base64') };
  if (value instanceof ArrayBuffer) return { $binary: Buffer.from(value).toString('base64') };
  if (ArrayBuffer.isView(value)) {
    return { $binary: Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('base64') };
  }
  if (Array.isArray(value)) return value.map(toJsonSafe);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = toJsonSafe(v);
    return out;
  }
  if (typeof value === 'function') return undefined;
  return value;
}

function fromJsonSafe(value) {
  if (Array.isArray(value)) return value.map(fromJsonSafe);
  if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === '$binary' && typeof value.$binary === 'string') {
      return Buffer.from(value.$binary, 'base64');
    }
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = fromJsonSafe(v);
    return out;
  }
  return value;
}

function containsBinary(value) {
  if (Buffer.isBuffer(value)) return true;
  if (Array.isArray(value)) return value.some(containsBinary);
  if (value && typeof value === 'object') return Object.values(value).some(containsBinary);
  return false;
}

module.exports = {
  readBody,
  decodeBody,
  parseQuery,
  parseBodyParams,
  mediaType,
  sendJson,
  sendRaw,
  streamBody,
  splitUrl,
  isLoopback,
  toJsonSafe,
  fromJsonSafe,
  containsBinary,
};
