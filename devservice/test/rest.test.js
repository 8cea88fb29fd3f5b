'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http2 = require('http2');
const jwt = require('jsonwebtoken');
const { startService, request, control, newApp, http2Requests, gzip } = require('../test-support/helpers');

let svc;
before(async () => { svc = await startService(); });
after(async () => {
  const { code } = await svc.stop();
  assert.equal(code, 0);
});

test('auth verifier accepts the client token and refuses bad ones', async () => {
  const app = await newApp(svc);
  const session = await app.login('alice');
  const now = String(Date.now());
  const seconds = Math.floor(Date.now() / 1000);
  const at = (offset) => app.headers({ timestamp: String(seconds + offset) });
  const cases = [
    { name: 'good token, no session', headers: app.headers(), status: 200 },
    { name: 'good token with session', headers: { ...app.headers({ token: session }), token: session }, status: 200 },
    { name: 'no authorization', headers: { app_id: app.key }, code: 10001 },
    { name: 'not bearer', headers: { app_id: app.key, authorization: app.sign() }, code: 10001 },
    { name: 'other secret', headers: app.headers({}, 'not-the-secret'), code: 10001 },
    {
      name: 'alg none',
      headers: { app_id: app.key, authorization: `Bearer ${jwt.sign({ timestamp: now }, null, { algorithm: 'none' })}` },
      code: 10001,
    },
    { name: 'unknown app', headers: { ...app.headers(), app_id: 'nobody' }, code: 10002 },
    { name: 'numeric timestamp', headers: app.headers({ timestamp: Date.now() }), code: 10003 },
    { name: 'timestamp not digits', headers: app.headers({ timestamp: '12a' }), code: 10003 },
    // Unix time in whole seconds, within 300 s of the service's clock either way.
    { name: 'timestamp in milliseconds', headers: app.headers({ timestamp: now }), code: 10003 },
    { name: 'timestamp zero', headers: app.headers({ timestamp: '0' }), code: 10003 },
    { name: 'timestamp ten years old', headers: at(-10 * 365 * 24 * 3600), code: 10003 },
    { name: 'timestamp six minutes old', headers: at(-360), code: 10003 },
    { name: 'timestamp six minutes ahead', headers: at(360), code: 10003 },
    { name: 'timestamp four minutes old', headers: at(-240), status: 200 },
    { name: 'timestamp four minutes ahead', headers: at(240), status: 200 },
    { name: 'unknown session token', headers: app.headers({ token: 'f00d' }), code: 10004 },
    { name: 'token header mismatch', headers: { ...app.headers({ token: session }), token: 'other' }, code: 10004 },
    { name: 'token header without payload token', headers: { ...app.headers(), token: session }, code: 10004 },
  ];
  for (const c of cases) {
    const res = await request(svc, {
      method: 'POST', path: '/api/v3/login', body: 'id=alice',
      headers: { ...c.headers, 'content-type': 'application/x-www-form-urlencoded' },
    });
    if (c.code) {
      assert.equal(res.status, 401, c.name);
      assert.equal(res.json.error.code, c.code, `${c.name}: ${res.text}`);
      assert.equal(typeof res.json.error.reason, 'string');
    } else {
      assert.equal(res.status, 200, `${c.name}: ${res.text}`);
    }
  }
});

test('login parses form bodies labelled gzip, compressed or not, and needs an id', async () => {
  const app = await newApp(svc);
  const headers = { ...app.headers(), 'content-type': 'application/x-www-form-urlencoded', 'content-encoding': 'gzip' };
  const plain = await request(svc, { method: 'POST', path: '/api/v3/login', headers, body: 'id=bob&user_name=Bob&tags[]=a&tags[]=b' });
  assert.equal(plain.status, 200, plain.text);
  assert.match(plain.json.token, /^[0-9a-f]{48}$/);
  assert.deepEqual(plain.json.user, { id: 'bob', user_name: 'Bob', tags: ['a', 'b'] });

  const packed = await request(svc, { method: 'POST', path: '/api/v3/login', headers, body: gzip('id=bob&avatar=x.png') });
  assert.equal(packed.status, 200, packed.text);
  assert.deepEqual(packed.json.user, { id: 'bob', user_name: 'Bob', tags: ['a', 'b'], avatar: 'x.png' });
  assert.notEqual(packed.json.token, plain.json.token);

  const noId = await request(svc, { method: 'POST', path: '/api/v3/login', headers, body: 'user_name=x' });
  assert.equal(noId.status, 400);
  assert.equal(noId.json.error.code, 10400);

  const unknown = await request(svc, { path: '/api/v3/nothing-here', headers: app.headers() });
  assert.deepEqual([unknown.status, unknown.json], [404, { error: { code: 10404, reason: 'Not found' } }]);
});

test('requests are recorded per application, with the connection they came on', async () => {
  const [a, b] = [await newApp(svc), await newApp(svc)];
  await a.form('GET', '/dialogs', '', { query: 'x=1&y[]=2' });
  await b.login('carol');

  const h2 = await http2Requests(svc, [
    { path: '/api/v3/dialogs', headers: a.headers() },
    { path: '/api/v3/dialogs', headers: a.headers() },
  ]);
  assert.deepEqual(h2.map((r) => r.json.error.code), [10005, 10005]);

  const records = await control(svc, 'GET', `/requests?app=${a.key}`);
  assert.equal(records.length, 3);
  const [first, s1, s2] = records;
  assert.equal(first.method, 'GET');
  assert.equal(first.path, '/api/v3/dialogs');
  assert.equal(first.query, 'x=1&y[]=2');
  assert.equal(first.headers.app_id, a.key);
  assert.equal(first.headers['content-encoding'], 'gzip');
  assert.equal(first.httpVersion, '1.1');
  assert.equal(typeof first.time, 'number');
  assert.equal(s1.httpVersion, '2.0');
  assert.equal(s1.connectionId, s2.connectionId);
  assert.notEqual(s1.connectionId, first.connectionId);

  const bRecords = await control(svc, 'GET', `/requests?app=${b.key}&path=/api/v3/login`);
  assert.deepEqual(bRecords.map((r) => r.body), ['id=carol']);

  await control(svc, 'POST', '/reset', { app: a.key });
  assert.deepEqual(await control(svc, 'GET', `/requests?app=${a.key}`), []);
  const stats = await control(svc, 'GET', '/stats');
  assert.ok(stats.connections >= 3);
});

test('scripted answers are consumed in order before the real behaviour', async () => {
  const app = await newApp(svc);
  assert.deepEqual(await control(svc, 'POST', '/script', {
    app: app.key,
    path: '/api/v3/login',
    responses: [
      { status: 500, json: { error: { code: 1, reason: 'boom' } } },
      { status: 200, body: 'not json', contentType: 'text/plain' },
      { delayMs: 50 },
      { drop: true },
    ],
  }), { queued: 4 });
  // Scripts apply before authentication: the app_id alone picks them.
  const r1 = await request(svc, { method: 'POST', path: '/api/v3/login', headers: { app_id: app.key } });
  assert.deepEqual([r1.status, r1.json], [500, { error: { code: 1, reason: 'boom' } }]);
  const r2 = await app.form('POST', '/login', 'id=dan');
  assert.deepEqual([r2.status, r2.text, r2.headers['content-type']], [200, 'not json', 'text/plain']);
  const r3 = await app.form('POST', '/login', 'id=dan');
  assert.equal(r3.status, 200);
  assert.ok(r3.json.token, 'a delay alone falls through to the real login');
  await assert.rejects(app.form('POST', '/login', 'id=dan'), /socket hang up|ECONNRESET/);
  assert.equal((await app.form('POST', '/login', 'id=dan')).status, 200);

  assert.deepEqual(await control(svc, 'GET', `/script?app=${app.key}`), []);
  assert.equal((await control(svc, 'GET', `/requests?app=${app.key}`)).length, 5);
});

test('a scripted answer can be cut in the middle or never come', async () => {
  const app = await newApp(svc);
  await control(svc, 'POST', '/script', {
    app: app.key,
    path: '/api/v3/login',
    responses: [{ status: 200, json: { token: 'abcdefghij' }, cutAfterBytes: 5 }, { hang: true }],
  });
  const session = http2.connect(`https://127.0.0.1:${svc.state.restPort}`, { ca: svc.ca });
  try {
    const cut = await new Promise((resolve) => {
      const stream = session.request({ ':method': 'POST', ':path': '/api/v3/login', app_id: app.key });
      const got = { chunks: [] };
      stream.on('response', (h) => { got.headers = h; });
      stream.on('data', (c) => got.chunks.push(c));
      stream.on('error', (e) => resolve({ ...got, error: e.code }));
      stream.on('close', () => resolve({ ...got, rst: stream.rstCode }));
      stream.end();
    });
    assert.equal(cut.headers[':status'], 200);
    assert.equal(cut.headers['content-length'], String(JSON.stringify({ token: 'abcdefghij' }).length));
    assert.equal(Buffer.concat(cut.chunks).toString('utf8'), '{"tok');
    assert.ok(cut.error || cut.rst === http2.constants.NGHTTP2_INTERNAL_ERROR, JSON.stringify(cut));

    // The hung answer: headers never come while the stream stays open.
    const hung = await new Promise((resolve) => {
      const stream = session.request({ ':method': 'POST', ':path': '/api/v3/login', app_id: app.key });
      let answered = false;
      stream.on('response', () => { answered = true; });
      stream.on('error', () => {});
      stream.end();
      setTimeout(() => { resolve({ answered, open: !stream.closed }); stream.close(); }, 300);
    });
    assert.deepEqual(hung, { answered: false, open: true });
  } finally {
    session.destroy();
  }
  assert.deepEqual(await control(svc, 'GET', `/script?app=${app.key}`), []);
});

test('a scripted goaway refuses the request and ends the connection', async () => {
  const app = await newApp(svc);
  await control(svc, 'POST', '/script', { app: app.key, path: '/api/v3/login', responses: [{ goaway: true }] });
  const session = http2.connect(`https://127.0.0.1:${svc.state.restPort}`, { ca: svc.ca });
  try {
    const goaway = new Promise((resolve) => session.on('goaway', (code, lastStreamID) => resolve({ code, lastStreamID })));
    // A request served first, so the refused one is not the connection's first stream.
    await new Promise((resolve) => {
      const stream = session.request({ ':method': 'GET', ':path': '/api/v3/users/nobody', app_id: app.key });
      stream.on('data', () => {});
      stream.on('close', resolve);
      stream.end();
    });
    const refused = await new Promise((resolve) => {
      const stream = session.request({ ':method': 'POST', ':path': '/api/v3/login', app_id: app.key });
      let answered = false;
      stream.on('response', () => { answered = true; });
      stream.on('error', () => {});
      stream.on('close', () => resolve({ answered, id: stream.id, rst: stream.rstCode }));
      stream.end();
    });
    assert.deepEqual([refused.answered, refused.rst], [false, http2.constants.NGHTTP2_REFUSED_STREAM]);
    const away = await goaway;
    assert.deepEqual(away, { code: http2.constants.NGHTTP2_NO_ERROR, lastStreamID: refused.id - 2 });
  } finally {
    session.destroy();
  }
  // The next connection is served as usual.
  assert.equal((await app.form('POST', '/login', 'id=dan')).status, 200);
});

test('dialogs flow for two members', async () => {
  const app = await newApp(svc);
  const alice = await app.login('alice');
  const bob = await app.login('bob');
  const eve = await app.login('eve');

  const created = await app.form('POST', '/dialogs', 'name=Team&members[]=bob&members[]=alice&custom_data=%7B%7D', { token: alice });
  assert.equal(created.status, 200, created.text);
  const d = created.json;
  assert.deepEqual({ ...d, id: 'x' }, { id: 'x', name: 'Team', type: 'g', members: ['alice', 'bob'], muted: false, custom_data: '{}' });

  const muted = await app.form('PUT', `/dialogs/${d.id}/mute`, '', { token: bob });
  assert.equal(muted.json.muted, true);
  const forAlice = await app.form('GET', '/dialogs', '', { token: alice });
  assert.deepEqual(forAlice.json.map((x) => [x.id, x.muted]), [[d.id, false]]);

  const renamed = await app.form('PUT', `/dialogs/${d.id}`, 'name=Renamed', { token: bob });
  assert.equal(renamed.json.name, 'Renamed');
  const added = await app.form('POST', `/dialogs/${d.id}/members`, 'members[]=carol&members[]=bob', { token: alice });
  assert.deepEqual(added.json.members, ['alice', 'bob', 'carol']);

  const notMember = await app.form('GET', `/dialogs/${d.id}`, '', { token: eve });
  assert.deepEqual([notMember.status, notMember.json], [404, { error: { code: 20005, reason: 'Dialog is not found' } }]);

  const event = await app.form('POST', `/dialogs/${d.id}/events`, 'name=typing&custom_data=x', { token: alice });
  assert.equal(event.json.name, 'typing');
  assert.equal((await app.form('GET', `/dialogs/${d.id}/events`, '', { token: bob })).json.events.length, 1);

  const left = await app.form('DELETE', `/dialogs/${d.id}/members`, '', { token: bob, query: 'members[]=bob' });
  assert.deepEqual(left.json.members, ['alice', 'carol']);
  assert.equal((await app.form('GET', `/dialogs/${d.id}`, '', { token: bob })).json.error.code, 20005);
  assert.deepEqual((await app.form('GET', '/dialogs', '', { token: bob })).json, []);

  const [state] = await control(svc, 'GET', `/dialogs?app=${app.key}`);
  assert.deepEqual([state.id, state.name, state.members, state.mutedBy], [d.id, 'Renamed', ['alice', 'carol'], []]);
});

test('log collector checks the log token and keeps accepted records', async () => {
  const app = await newApp(svc);
  const post = (secret, body) => request(svc, {
    method: 'POST',
    path: '/api/v1/logs',
    headers: {
      app_id: app.key, authorization: `Bearer ${jwt.sign({ app: app.key }, secret)}`, 'content-type': 'application/json',
    },
    body: JSON.stringify(body),
  });
  const ok = await post('qirvelmatondusbak', [{ level: 'info', msg: 'one' }, { level: 'error', msg: 'two' }]);
  assert.deepEqual([ok.status, ok.json], [200, { accepted: 2 }]);
  const bad = await post(app.secret, [{ msg: 'x' }]);
  assert.deepEqual([bad.status, bad.json.error.code], [401, 10001]);
  assert.deepEqual((await control(svc, 'GET', `/logs?app=${app.key}`)).map((r) => r.msg), ['one', 'two']);
  assert.equal((await control(svc, 'GET', `/requests?app=${app.key}&path=/api/v1/logs`)).length, 2);
});

test('the misnamed port presents a certificate of the test CA for another host name', async () => {
  const port = Number(new URL(svc.state.misnamedURL).port);
  await assert.rejects(request(svc, { path: '/anything', port }), (err) => err.code === 'ERR_TLS_CERT_ALTNAME_INVALID');
  const before = (await control(svc, 'GET', '/stats')).misnamedRequests;
  // Trusting the name anyway, as a client without the host name check would.
  const answer = await new Promise((resolve, reject) => {
    const req = require('https').request({
      host: '127.0.0.1', port, path: '/api/v3/dialogs', ca: svc.ca, agent: false, checkServerIdentity: () => undefined,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
    });
    req.on('error', reject);
    req.end();
  });
  assert.deepEqual(answer, { status: 200, json: { misnamed: true } });
  assert.equal((await control(svc, 'GET', '/stats')).misnamedRequests, before + 1);
});
