'use strict';

const http2 = require('http2');
const { badRequest } = require('./errors');
const { sendJson, sendRaw, streamBody } = require('./http-util');

// Scripted answers let a test replace the next answers of one path with its own:
// a status and JSON/raw body, a delay, or a dropped connection; "cutAfterBytes" sends
// the headers (with the whole body's length) and only that much of the body, then
// resets the stream; "hang" never answers at all; "goaway" ends the connection with a
// GOAWAY that leaves the request out (the server refused it before processing, as a server
// ending a connection after so many requests does); "dropAfterHandling" handles the request
// as usual and then cuts the connection instead of answering. A queued answer
// is taken by the next matching request, after it was recorded and before any
// authentication check.

const ANSWER_KEYS = ['status', 'json', 'body', 'drop', 'streamBytes', 'hang', 'cutAfterBytes', 'goaway'];

function validateResponse(r, i) {
  if (!r || typeof r !== 'object' || Array.isArray(r)) throw badRequest(`responses[${i}] must be an object`);
  if (r.status !== undefined && (!Number.isInteger(r.status) || r.status < 100 || r.status > 599)) {
    throw badRequest(`responses[${i}].status must be an HTTP status code`);
  }
  if (r.delayMs !== undefined && (!Number.isFinite(r.delayMs) || r.delayMs < 0)) {
    throw badRequest(`responses[${i}].delayMs must be a non-negative number`);
  }
  if (r.body !== undefined && typeof r.body !== 'string') throw badRequest(`responses[${i}].body must be a string`);
  if (r.streamBytes !== undefined && (!Number.isSafeInteger(r.streamBytes) || r.streamBytes < 0)) {
    throw badRequest(`responses[${i}].streamBytes must be a non-negative integer`);
  }
  if (r.cutAfterBytes !== undefined && (!Number.isSafeInteger(r.cutAfterBytes) || r.cutAfterBytes < 0)) {
    throw badRequest(`responses[${i}].cutAfterBytes must be a non-negative integer`);
  }
  if (r.headers !== undefined && (typeof r.headers !== 'object' || r.headers === null)) {
    throw badRequest(`responses[${i}].headers must be an object`);
  }
}

function addScript(bucket, { path, method, responses }) {
  if (typeof path !== 'string' || !path.startsWith('/')) throw badRequest('path must be an absolute path');
  if (method !== undefined && method !== null && typeof method !== 'string') throw badRequest('method must be a string');
  if (!Array.isArray(responses) || responses.length === 0) throw badRequest('responses must be a non-empty array');
  responses.forEach(validateResponse);
  const m = method ? method.toUpperCase() : null;
  let entry = bucket.scripts.find((s) => s.path === path && s.method === m);
  if (!entry) {
    entry = { path, method: m, responses: [] };
    bucket.scripts.push(entry);
  }
  entry.responses.push(...responses.map((r) => ({ ...r })));
  return entry.responses.length;
}

// Takes the next queued answer for this request, or null. Scripts naming the
// method win over method-less ones.
function takeScripted(bucket, method, path) {
  const candidates = bucket.scripts.filter(
    (s) => s.path === path && (s.method === null || s.method === method) && s.responses.length > 0,
  );
  if (candidates.length === 0) return null;
  const exact = candidates.find((s) => s.method === method);
  return (exact || candidates[0]).responses.shift();
}

function pendingScripts(bucket) {
  return bucket.scripts
    .filter((s) => s.responses.length > 0)
    .map((s) => ({ path: s.path, method: s.method, remaining: s.responses.length }));
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Plays a scripted answer. Returns false when the answer only asked for a delay
// and the real behaviour should run afterwards.
async function playScripted(answer, req, res, dropConnection) {
  if (answer.delayMs) await delay(answer.delayMs);
  if (answer.drop) {
    dropConnection();
    return true;
  }
  if (answer.passthrough || !ANSWER_KEYS.some((k) => answer[k] !== undefined)) return false;
  // Left open: the client gives up by itself (the stream goes when it does).
  if (answer.hang) return true;
  if (answer.goaway) {
    refuseWithGoaway(req, res);
    return true;
  }
  const status = answer.status ?? 200;
  const headers = answer.headers || {};
  if (answer.cutAfterBytes !== undefined) {
    cutAnswer(res, status, answer, headers);
    return true;
  }
  if (answer.streamBytes !== undefined) {
    streamBody(res, status, answer.streamBytes, headers);
  } else if (answer.body !== undefined) {
    sendRaw(res, status, answer.body, answer.contentType || 'text/plain; charset=utf-8', headers);
  } else if (answer.json !== undefined) {
    if (answer.contentType) sendRaw(res, status, JSON.stringify(answer.json), answer.contentType, headers);
    else sendJson(res, status, answer.json, headers);
  } else {
    sendRaw(res, status, '', answer.contentType || 'text/plain; charset=utf-8', headers);
  }
  return true;
}

function refuseWithGoaway(req, res) {
  const stream = res.stream;
  if (!stream) {
    res.socket.destroy();
    return;
  }
  // The last stream processed is the one before this request's (client streams are odd; on
  // a connection's first stream Node sends its own last processed id instead of 0).
  stream.session.goaway(http2.constants.NGHTTP2_NO_ERROR, stream.id - 2);
  stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
}

function cutAnswer(res, status, answer, headers) {
  const whole = Buffer.from(answer.body !== undefined ? answer.body : JSON.stringify(answer.json ?? null));
  res.writeHead(status, {
    'content-type': answer.contentType || 'application/json',
    'content-length': String(whole.length),
    ...headers,
  });
  res.write(whole.subarray(0, Math.min(answer.cutAfterBytes, whole.length)), () => {
    // HTTP/2: this stream only, reset; HTTP/1.1: the connection.
    if (res.stream) res.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
    else res.socket.destroy();
  });
}

module.exports = { addScript, takeScripted, pendingScripts, playScripted };
