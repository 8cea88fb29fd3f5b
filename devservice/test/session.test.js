'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, request, control, newApp } = require('../test-support/helpers');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

// A JSON body as the client sends it: labelled gzip, not compressed.
function json(app, token, method, p, body) {
  return request(svc, {
    method,
    path: `/api/v3${p}`,
    headers: { ...app.headers({ token }), token, 'content-encoding': 'gzip', 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

test('channels: REST join and leave keep the membership, history pages back', async () => {
  const app = await newApp(svc);
  const alice = await app.login('alice');
  const bob = await app.login('bob');
  await control(svc, 'POST', '/chat/settings', { app: app.key, syncPageSize: 2 });

  assert.equal((await app.form('PUT', '/channels/news/join', '', { token: bob })).status, 200);
  assert.equal((await app.form('PUT', '/channels/news/join', '', { token: alice })).status, 200);
  assert.deepEqual(await control(svc, 'GET', `/chat/channels?app=${app.key}`), { news: ['alice', 'bob'] });
  assert.deepEqual((await app.form('PUT', '/channels/news/leave', '', { token: alice })).json, { id: 'news', joined: false });
  assert.deepEqual(await control(svc, 'GET', `/chat/channels?app=${app.key}`), { news: ['bob'] });
  assert.equal((await app.form('PUT', '/channels/news/join')).json.error.code, 10005);

  const keys = [];
  for (const text of ['a', 'b', 'c', 'd', 'e']) {
    keys.push((await app.form('POST', '/channels/news/messages', `text=${text}`, { token: alice })).json.key);
  }
  const pages = [];
  let from = keys[4] + 1;
  for (;;) {
    const res = await app.form('GET', '/channels/news/messages/history', '', { token: bob, query: `from_message_id=${from}` });
    assert.equal(res.status, 200, res.text);
    pages.push(res.json.messages.map((m) => m.text));
    if (res.json.m === undefined) break;
    from = res.json.m;
  }
  assert.deepEqual(pages, [['d', 'e'], ['b', 'c'], ['a'], []]);
  const missing = await app.form('GET', '/channels/news/messages/history', '', { token: bob });
  assert.deepEqual([missing.status, missing.json.error.code], [400, 10400]);
});

test('receipts are kept per message with the reporting user; a bad batch keeps nothing', async () => {
  const app = await newApp(svc);
  const bob = await app.login('bob');
  const batch = [
    { sender_id: 'alice', dialog_id: 'd1', status: 'received', id: 'm1' },
    { sender_id: 'alice', dialog_id: 'd1', status: 'read', id: 'm2' },
    { sender_id: 'alice', dialog_id: 'd1', status: 'read', id: 'm1' },
  ];
  const res = await json(app, bob, 'POST', '/messages/receipts', batch);
  assert.deepEqual([res.status, res.json], [200, { accepted: 3 }]);
  const kept = await control(svc, 'GET', `/receipts?app=${app.key}`);
  assert.deepEqual(Object.keys(kept).sort(), ['m1', 'm2']);
  assert.deepEqual(kept.m1.map((r) => [r.user_id, r.status]), [['bob', 'received'], ['bob', 'read']]);

  for (const bad of [{}, [{ ...batch[0], status: 'Read' }], [{ ...batch[0], id: 7 }], [batch[0], 'x']]) {
    const refused = await json(app, bob, 'POST', '/messages/receipts', bad);
    assert.deepEqual([refused.status, refused.json.error.code], [400, 10400], JSON.stringify(bad));
  }
  assert.deepEqual(Object.keys(await control(svc, 'GET', `/receipts?app=${app.key}`)).sort(), ['m1', 'm2']);
});

test('push devices per user: one entry per player ID, a new token replaces the old', async () => {
  const app = await newApp(svc);
  const bob = await app.login('bob');
  const carol = await app.login('carol');
  const reg = (token, params) => app.form('POST', '/push/register_device', params, { token });
  assert.equal((await reg(bob, 'platform=ios&player_id=p1&token=t1')).status, 200);
  assert.equal((await reg(bob, 'platform=ios&player_id=p1&token=t2')).status, 200);
  assert.equal((await reg(carol, 'platform=ios&player_id=p1&token=t1')).status, 200);
  assert.equal((await reg(bob, 'platform=ios&player_id=p2')).json.error.code, 10400);
  const devices = await control(svc, 'GET', `/push/devices?app=${app.key}`);
  assert.deepEqual(devices.bob.map((d) => [d.player_id, d.token, d.registrations]), [['p1', 't2', 2]]);
  assert.deepEqual(devices.carol.map((d) => [d.player_id, d.token]), [['p1', 't1']]);
});

test('users: login issues a new token each time, PUT /users/:id updates only the caller', async () => {
  const app = await newApp(svc);
  const first = await app.login('bob', '&user_name=Bob');
  const second = await app.login('bob');
  assert.notEqual(first, second);
  const updated = await app.form('PUT', '/users/bob', 'user_name=Robert&avatar=a.png', { token: second });
  assert.deepEqual([updated.status, updated.json.user_name, updated.json.avatar], [200, 'Robert', 'a.png']);
  const other = await app.form('PUT', '/users/bob', 'user_name=X', { token: await app.login('eve') });
  assert.deepEqual([other.status, other.json.error.code], [403, 10403]);
  const users = await control(svc, 'GET', `/users?app=${app.key}`);
  assert.equal(users.find((u) => u.id === 'bob').user_name, 'Robert');
});
