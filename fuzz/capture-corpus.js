'use strict';
// Records real traffic of the local service as seed inputs of the fuzz targets:
//   node fuzz/capture-corpus.js STATE_FILE OUT_DIR
// REST bodies (successes and errors), Engine.IO/Socket.IO frames of whole socket sessions
// (protocol 4 and 3, events, acks, a binary event with its attachment, the server's
// DISCONNECT), request paths, the service's JSON values for the form encoder, "sync" events
// with the "/sync" answers of a pulling client, and the signature and media host answers of
// an image upload.
// The seeds of user_defaults and store_file are the files a test run leaves in its data
// directory (PALORA_KEEP_TEST_DATA=1 ctest -R Dialogs.ARefreshStores..., and the demo's first start).
const fs = require('fs');
const path = require('path');
const https = require('https');
const modules = path.join(__dirname, '..', 'devservice', 'node_modules');
const jwt = require(path.join(modules, 'jsonwebtoken'));
const WebSocket = require(path.join(modules, 'ws'));

const [stateFile, outDir] = process.argv.slice(2);
const state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
const ca = fs.readFileSync(state.caFile);
const app = { key: 'fuzz-capture', secret: 'fuzz-capture-secret' };
let serial = 0;

function save(target, name, content) {
  const dir = path.join(outDir, target);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${String(++serial).padStart(2, '0')}-${name}`), content);
}

function request(method, url, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const control = (method, p, body) =>
  request(method, state.controlURL + p, {
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => JSON.parse(r.body.toString('utf8')));

function appHeaders(token) {
  const payload = { timestamp: String(Math.floor(Date.now() / 1000)) };
  if (token) payload.token = token;
  const headers = { app_id: app.key, authorization: 'Bearer ' + jwt.sign(payload, app.secret, { algorithm: 'HS256' }) };
  if (token) headers.token = token;
  return headers;
}

// One REST exchange whose body becomes a seed of the response handler (first byte: status class).
const statusByte = { 200: 0, 201: 1, 400: 2, 401: 3, 404: 4, 422: 5, 500: 6, 503: 7 };
async function rest(name, method, p, { token, form, headers } = {}) {
  const h = { ...appHeaders(token), ...(headers || {}) };
  let body;
  if (form !== undefined) {
    h['content-type'] = 'application/x-www-form-urlencoded; charset=utf-8';
    body = form;
  }
  const r = await request(method, state.baseURL + 'v3' + p, { headers: h, body });
  save('rest_response', name, Buffer.concat([Buffer.from([statusByte[r.status] ?? 0]), r.body]));
  return JSON.parse(r.body.toString('utf8'));
}

// One socket session over the raw WebSocket: every frame the server sends is kept in order
// (as a seed of the frame reader unless `keep` is false); resolves with the frames.
function socketSession(name, eio, token, during, { keep = true } = {}) {
  return new Promise((resolve, reject) => {
    const url = `${state.chatURL.replace('https', 'wss')}/socket.io/?EIO=${eio}&transport=websocket`;
    const ws = new WebSocket(url, { ca, headers: appHeaders(token) });
    const frames = [];
    let started = false;
    ws.on('message', async (data, isBinary) => {
      frames.push(isBinary ? Buffer.concat([Buffer.from([1]), data]) : Buffer.from(data.toString('utf8')));
      const text = isBinary ? '' : data.toString('utf8');
      if (text.startsWith('0') && eio === 4) ws.send('40');
      if (text === '2') ws.send('3');
      if (text.startsWith('40') && !started) {
        started = true;
        try {
          await during(ws);
        } catch (e) {
          reject(e);
        }
        setTimeout(() => ws.close(), 300);
      }
    });
    ws.on('close', () => {
      if (keep) save('socketio_frames', name, Buffer.concat(frames.flatMap((f, i) => (i ? [Buffer.from('\n'), f] : [f]))));
      resolve(frames);
    });
    ws.on('error', reject);
  });
}

(async () => {
  await control('POST', '/apps', app);

  // REST: login, users, dialogs, errors.
  const login = await rest('login', 'POST', '/login', { form: 'id=alice&name=Alice&avatar=https%3A//x/a.png' });
  const token = login.token;
  const bob = await rest('login-bob', 'POST', '/login', { form: 'id=bob&name=Bob' });
  await rest('user', 'GET', '/users/alice', { token });
  await rest('user-unknown', 'GET', '/users/nobody', { token });
  const dialog = await rest('dialog-create', 'POST', '/dialogs', {
    token,
    form: 'name=Team%20%E2%9C%93&members%5B%5D=bob&custom_data=%7B%22k%22%3A1%7D',
  });
  await rest('dialogs', 'GET', '/dialogs', { token });
  await rest('dialog', 'GET', `/dialogs/${encodeURIComponent(dialog.id)}`, { token });
  await rest('dialog-mute', 'PUT', `/dialogs/${encodeURIComponent(dialog.id)}/mute`, { token });
  await rest('dialog-events', 'POST', `/dialogs/${encodeURIComponent(dialog.id)}/events`, {
    token,
    form: 'name=typing&custom_data=x',
  });
  await rest('dialog-unknown', 'GET', '/dialogs/nope', { token });
  await rest('no-session', 'GET', '/dialogs');
  await rest('bad-token', 'GET', '/dialogs', { headers: { authorization: 'Bearer x' } });
  await rest('unknown-path', 'GET', '/nowhere', { token });
  await rest('bad-params', 'POST', '/dialogs', { token, form: 'members=' });

  // Socket sessions: events, an ack asked by the server, a binary event, sync, DISCONNECT.
  const emit = (body) => control('POST', '/socket/emit', { app: app.key, ...body });
  await socketSession('eio4-events', 4, token, async (ws) => {
    ws.send('42["echo",{"text":"hi","n":1}]');
    ws.send('421["hello",[1,2,{"a":null}]]');
    await emit({ event: 'message', args: [{ dialog: dialog.id, text: 'héllo ✓', at: 1700000000.5 }] });
    await emit({ event: 'users', args: [['alice', 'bob'], 2, true] });
    await control('POST', '/socket/sync', { app: app.key, payload: { keys: ['k1'], cm: 1, c: [], d: [dialog.id] } });
    await new Promise((r) => setTimeout(r, 200));
  });
  await socketSession('eio4-binary', 4, token, async () => {
    await emit({ event: 'file', args: ['x'], binary: true });
    await new Promise((r) => setTimeout(r, 200));
  });
  await socketSession('eio4-disconnect', 4, token, async () => {
    await emit({ event: 'notice', args: ['bye'] });
    await control('POST', '/socket/disconnect', { app: app.key });
    await new Promise((r) => setTimeout(r, 200));
  });
  await socketSession('eio3-events', 3, token, async (ws) => {
    ws.send('2');
    await emit({ event: 'message', args: [{ text: 'v3' }] });
    await new Promise((r) => setTimeout(r, 200));
  });
  await socketSession('eio4-refused', 4, 'not-a-session', async () => {});

  // Paths the client sent, each with the route that takes it.
  const requests = await control('GET', `/requests?app=${app.key}`);
  const routes = [
    [/^\/api\/v3\/dialogs$/, '/dialogs'],
    [/^\/api\/v3\/dialogs\/[^/]+$/, '/dialogs/:id'],
    [/^\/api\/v3\/dialogs\/[^/]+\/events$/, '/dialogs/:id/events'],
    [/^\/api\/v3\/dialogs\/[^/]+\/mute$/, '/dialogs/:id/mute'],
    [/^\/api\/v3\/users\/[^/]+$/, '/users/:id'],
  ];
  const seen = new Set();
  for (const r of requests) {
    const route = routes.find(([re]) => re.test(r.path));
    const p = r.path.replace(/^\/api\/v3/, '');
    if (!route || seen.has(p)) continue;
    seen.add(p);
    save('path_matcher', 'path', `${p}\n${route[1]}`);
  }

  // JSON values of the service, as parameters of the form encoder.
  save('url_form', 'user', JSON.stringify(login.user));
  save('url_form', 'dialog', JSON.stringify(dialog));
  save('url_form', 'create', JSON.stringify({ name: dialog.name, members: dialog.members, custom_data: '{"k":1}' }));
  save('url_form', 'nested', JSON.stringify({ user: bob.user, flags: [true, false, null], n: -1.5e3 }));
  // Texts the percent-encoder escapes: identifiers and names (first byte: size of the kept set).
  for (const text of [dialog.id, dialog.name, 'a/b?c', '..']) save('percent_encoding', 'text', Buffer.concat([Buffer.from([2, 0x2f, 0x3f]), Buffer.from(text)]));
  // sync_payload: the service's "sync" events as the socket carried them ("F" lines) and its
  // answers to "/sync" pulls ("H" lines: status byte, body), in the order a session sees them.
  const syncText = (payload) => control('POST', '/socket/sync', { app: app.key, payload });
  const asBob = (p, form) =>
    request('POST', state.baseURL + 'v3' + p, {
      headers: { ...appHeaders(bob.token), 'content-type': 'application/x-www-form-urlencoded; charset=utf-8' },
      body: form,
    });
  const pull = async (m) => {
    const h = { ...appHeaders(token), 'content-type': 'application/x-www-form-urlencoded; charset=utf-8' };
    const r = await request('POST', state.baseURL + 'v3/sync', { headers: h, body: m === undefined ? '' : `m=${m}` });
    return Buffer.concat([Buffer.from('H'), Buffer.from([statusByte[r.status] ?? 0]), r.body]);
  };
  const syncFrames = await socketSession(
    'sync',
    4,
    token,
    async () => {
      for (const text of ['hello alice', 'second ✓', 'third']) await asBob('/users/alice/messages', `text=${encodeURIComponent(text)}`);
      await syncText({ t: 2, n: [{ id: 'alice', name: 'Alice' }, { id: 'bob', name: 'Bob' }] });
      await syncText({ c: { id: 'news', m: 3 }, cm: { id: 'c1', text: 'hello channel', channel_id: 'news' } });
      await syncText({ e: { dialog_id: dialog.id, name: 'typing', custom_data: '{"on":true}' } });
      await syncText({ p: '{"kind":"custom","n":1}' });
      await syncText({ d: 1 });
      await new Promise((r) => setTimeout(r, 300));
    },
    { keep: false },
  );
  const syncEvents = syncFrames
    .map((f) => f.toString('utf8'))
    .filter((t) => t.startsWith('42["sync"'))
    .map((t) => Buffer.from('F' + t));
  const firstPull = await pull();
  const lastKey = JSON.parse(firstPull.subarray(2).toString('utf8')).sync_key.m;
  const emptyPull = await pull(lastKey);
  const lines = (parts) => Buffer.concat(parts.flatMap((b, i) => (i ? [Buffer.from('\n'), b] : [b])));
  save('sync_payload', 'session', lines([firstPull, ...syncEvents, emptyPull]));
  for (const event of syncEvents) save('sync_payload', 'event', lines([event, emptyPull]));
  save('sync_payload', 'pull-refused', lines([syncEvents[0], await (async () => {
    const r = await request('POST', state.baseURL + 'v3/sync', { headers: appHeaders(), body: '' });
    return Buffer.concat([Buffer.from('H'), Buffer.from([statusByte[r.status] ?? 0]), r.body]);
  })()]));

  // media_upload: the signature answer, then the media host's answer to the signed upload
  // (and to one with a broken signature).
  const sigAnswer = await request('GET', state.baseURL + 'v3/images/signature', { headers: appHeaders(token) });
  const signed = JSON.parse(sigAnswer.body.toString('utf8'));
  const upload = async (params) => {
    const boundary = 'fuzzcapture' + serial;
    const parts = Object.entries({ ...params, resource_type: 'image' }).map(
      ([k, v]) => `--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`,
    );
    const body = Buffer.concat([
      Buffer.from(parts.join('')),
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="file"\r\nContent-Type: application/octet-stream\r\n\r\n`),
      Buffer.from([0xff, 0xd8, 0xff, 0xd9]),
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    return request('POST', `${state.mediaURL}/v1_1/fuzzcloud/image/upload`, {
      headers: { 'content-type': `multipart/form-data; boundary=${boundary}` },
      body,
    });
  };
  const media = (sig, up) =>
    Buffer.concat([Buffer.from([statusByte[sig.status] ?? 0]), sig.body, Buffer.from('\n'), Buffer.from([statusByte[up.status] ?? 0]), up.body]);
  save('media_upload', 'uploaded', media(sigAnswer, await upload(signed)));
  save('media_upload', 'bad-signature', media(sigAnswer, await upload({ ...signed, signature: '00' })));
  const refused = await request('GET', state.baseURL + 'v3/images/signature', { headers: appHeaders() });
  save('media_upload', 'signature-refused', Buffer.concat([Buffer.from([statusByte[refused.status] ?? 0]), refused.body]));

  console.log(`captured ${serial} seeds into ${outDir}`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
