'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const WebSocket = require('ws');
const { startService, request, control, newApp, waitFor } = require('../test-support/helpers');

// The service keeps its default heartbeat: a test process starved of CPU for a moment must
// not lose its connections. Only the ping-timeout case gets a service with a short one.
let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

function connect(headers, opts = {}, service = svc) {
  return io(service.state.chatURL, {
    transports: ['websocket'], extraHeaders: headers, ca: service.ca, reconnection: false, ...opts,
  });
}

const once = (emitter, event) => new Promise((resolve) => emitter.once(event, (...args) => resolve(args)));

async function connected(app, opts, service = svc) {
  const token = await app.login('alice');
  const socket = connect({ ...app.headers({ token }), token, 'device-id': 'dev-1' }, opts, service);
  await once(socket, 'connect');
  return socket;
}

test('socket round trip: acks, echo, server emits, recording', async (t) => {
  const app = await newApp(svc);
  const socket = await connected(app);
  t.after(() => socket.close());

  const ack = await socket.timeout(10000).emitWithAck('join_channel', { channel: 'c1' });
  assert.deepEqual(ack, { ok: true, event: 'join_channel', args: [{ channel: 'c1' }] });

  await assert.rejects(socket.timeout(200).emitWithAck('unanswered', 1), /operation has timed out/);

  const echoed = once(socket, 'echo');
  socket.emit('echo', 'hi', 2);
  assert.deepEqual(await echoed, ['hi', 2]);

  socket.on('question', (text, reply) => reply(`answer to ${text}`, 42));
  const asked = await control(svc, 'POST', '/socket/emit', { app: app.key, event: 'question', args: ['q'], ack: true });
  assert.deepEqual(asked.args, ['answer to q', 42]);

  const bin = once(socket, 'blob');
  await control(svc, 'POST', '/socket/emit', { app: app.key, event: 'blob', args: ['meta', { $binary: 'AAEC' }], binary: true });
  const [meta, buf] = await bin;
  assert.equal(meta, 'meta');
  assert.deepEqual([...buf], [0, 1, 2]);

  const synced = once(socket, 'sync');
  await control(svc, 'POST', '/socket/sync', { app: app.key, payload: { a: 1 } });
  assert.deepEqual(await synced, ['{"a":1}']);

  const emitted = await control(svc, 'GET', `/socket/emitted?app=${app.key}`);
  assert.deepEqual(emitted.map((e) => [e.event, e.args]),
    [['join_channel', [{ channel: 'c1' }]], ['unanswered', [1]], ['echo', ['hi', 2]]]);
  const [hs] = await control(svc, 'GET', `/socket/handshakes?app=${app.key}`);
  assert.deepEqual([hs.ok, hs.eio, hs.headers['device-id'], hs.socketId], [true, 4, 'dev-1', socket.id]);
  const clients = await control(svc, 'GET', `/socket/clients?app=${app.key}`);
  assert.deepEqual(clients.map((c) => [c.socketId, c.connected, c.eio, c.userId]), [[socket.id, true, 4, 'alice']]);
});

test('handshake headers are not held to the time window: a client reconnects with the ones it was made with', async () => {
  const app = await newApp(svc);
  const yearOld = String(Math.floor(Date.now() / 1000) - 365 * 24 * 3600);
  const socket = connect({ ...app.headers({ timestamp: yearOld }) });
  await once(socket, 'connect');
  socket.close();
  const [hs] = await control(svc, 'GET', `/socket/handshakes?app=${app.key}`);
  assert.equal(hs.ok, true);
  const stale = await request(svc, { path: '/api/v3/dialogs', headers: app.headers({ timestamp: yearOld }) });
  assert.deepEqual([stale.status, stale.json.error.code], [401, 10003]);
});

test('handshake with bad credentials gets CONNECT_ERROR', async () => {
  const app = await newApp(svc);
  const socket = connect({ ...app.headers({ timestamp: 123 }) });
  const [err] = await once(socket, 'connect_error');
  socket.close();
  assert.match(err.message, /^unauthorized: /);
  const [hs] = await control(svc, 'GET', `/socket/handshakes?app=${app.key}`);
  assert.deepEqual([hs.ok, hs.error.code], [false, 10003]);
});

test('server-side faults reach the client as the right kind of loss', async (t) => {
  // Silence is noticed by the client's heartbeat check: a short one, on a service of its own.
  const quick = await startService(['--ping-interval', '300', '--ping-timeout', '300']);
  t.after(() => quick.stop());
  const cases = [
    { path: '/socket/drop', reason: 'transport close', service: svc },
    { path: '/socket/disconnect', reason: 'io server disconnect', service: svc },
    { path: '/socket/silence', reason: 'ping timeout', service: quick },
    { path: '/socket/raw', body: { frame: '4{not a packet' }, reason: 'parse error', service: svc },
  ];
  for (const c of cases) {
    const app = await newApp(c.service);
    const socket = await connected(app, {}, c.service);
    const lost = once(socket, 'disconnect');
    await control(c.service, 'POST', c.path, { app: app.key, ...c.body });
    const [reason] = await lost;
    socket.close();
    assert.equal(reason, c.reason, c.path);
  }
});

test('chat restart drops everyone and listens again on the same port', async (t) => {
  const app = await newApp(svc);
  const socket = await connected(app, { reconnection: true, reconnectionDelay: 100, reconnectionDelayMax: 100 });
  t.after(() => socket.close());
  const lost = once(socket, 'disconnect');
  const res = await control(svc, 'POST', '/socket/restart', { downMs: 300 });
  assert.equal(res.port, svc.state.chatPort);
  assert.equal((await lost)[0], 'transport close');
  assert.equal((await control(svc, 'GET', '/socket/status')).listening, false);
  await once(socket.io, 'reconnect');
  assert.deepEqual(await control(svc, 'GET', '/socket/status'), { listening: true, port: svc.state.chatPort });
});

test('Engine.IO 3 clients connect, and get no pong once silenced', async (t) => {
  const app = await newApp(svc);
  const ws = new WebSocket(`wss://127.0.0.1:${svc.state.chatPort}/socket.io/?EIO=3&transport=websocket`, {
    ca: svc.ca, headers: app.headers(),
  });
  t.after(() => ws.terminate());
  const frames = [];
  ws.on('message', (data) => frames.push(data.toString()));
  await waitFor(() => frames.includes('40'), 10000, 'namespace connect');
  assert.match(frames[0], /^0\{"sid"/);
  ws.send('2');
  await waitFor(() => frames.includes('3'), 10000, 'pong');

  const [hs] = await control(svc, 'GET', `/socket/handshakes?app=${app.key}`);
  assert.equal(hs.eio, 3);
  await control(svc, 'POST', '/socket/silence', { app: app.key });
  const before = frames.length;
  ws.send('2');
  ws.send('42["echo","x"]');
  await waitFor(async () => (await control(svc, 'GET', `/socket/emitted?app=${app.key}`)).length === 1, 10000, 'echo recorded');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(frames.length, before);
  assert.equal(ws.readyState, WebSocket.OPEN);
});

test('queued upgrade answers replace the next handshakes of one app; raw frames can be filled', async (t) => {
  const app = await newApp(svc);
  const other = await newApp(svc);
  assert.deepEqual(await control(svc, 'POST', '/socket/upgrade-answers', {
    app: app.key,
    responses: [{ status: 401 }, { status: 302, headers: { location: 'https://127.0.0.1:1/' } }, { hang: true }],
  }), { queued: 3 });
  const url = `${svc.state.chatURL.replace('https', 'wss')}/socket.io/?EIO=4&transport=websocket`;
  const upgrade = (key) => new Promise((resolve) => {
    const ws = new WebSocket(url, { ca: svc.ca, headers: { app_id: key }, followRedirects: false, handshakeTimeout: 500 });
    ws.on('unexpected-response', (req, res) => { resolve({ status: res.statusCode, location: res.headers.location }); ws.terminate(); });
    ws.on('open', () => { resolve({ open: true }); ws.terminate(); });
    ws.on('error', (e) => resolve({ error: e.message }));
  });
  // Another app's handshake is not taken by the queue.
  assert.deepEqual(await upgrade(other.key), { open: true });
  assert.deepEqual(await upgrade(app.key), { status: 401, location: undefined });
  assert.deepEqual(await upgrade(app.key), { status: 302, location: 'https://127.0.0.1:1/' });
  assert.match((await upgrade(app.key)).error, /timed out/);
  assert.deepEqual(await upgrade(app.key), { open: true });

  const socket = await connected(app);
  t.after(() => socket.close());
  const big = once(socket, 'big');
  await control(svc, 'POST', '/socket/raw', { app: app.key, frame: '42["big","%"]', fill: 1000 });
  const [text] = await big;
  assert.equal(text, 'x'.repeat(1000));
});
