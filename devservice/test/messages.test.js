'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const { startService, control, newApp, waitFor } = require('../test-support/helpers');

let svc;
before(async () => { svc = await startService(['--ping-interval', '200', '--ping-timeout', '200']); });
after(async () => { await svc.stop(); });

function connect(app, token) {
  const socket = io(svc.state.chatURL, {
    transports: ['websocket'], extraHeaders: { ...app.headers({ token }), token }, ca: svc.ca, reconnection: false,
  });
  socket.syncs = [];
  socket.on('sync', (text) => socket.syncs.push(JSON.parse(text)));
  return new Promise((resolve) => socket.once('connect', () => resolve(socket)));
}

const post = (app, token, p, params) => app.form('POST', p, params, { token });

test('messages: dialog membership, user pairs, "m" announcements and /sync pages', async (t) => {
  const app = await newApp(svc);
  const alice = await app.login('alice');
  const bob = await app.login('bob');
  const carol = await app.login('carol');
  await control(svc, 'POST', '/chat/settings', { app: app.key, syncPageSize: 2 });
  const bobSocket = await connect(app, bob);
  t.after(() => bobSocket.close());

  const dialog = (await post(app, alice, '/dialogs', 'name=d&members[]=bob')).json;
  const sent = await post(app, alice, `/dialogs/${dialog.id}/messages`, 'text=one&sender_id=forged');
  assert.equal(sent.status, 200);
  assert.deepEqual([sent.json.text, sent.json.sender_id, sent.json.dialog_id, sent.json.key], ['one', 'alice', dialog.id, 1]);
  const refused = await post(app, carol, `/dialogs/${dialog.id}/messages`, 'text=no');
  assert.deepEqual([refused.status, refused.json.error.code], [404, 20005]);
  assert.equal((await post(app, alice, '/users/nobody/messages', 'text=x')).json.error.code, 20002);
  await post(app, alice, '/users/bob/messages', 'text=two');
  await post(app, carol, '/users/alice/messages', 'text=not for bob');
  await post(app, bob, '/users/alice/messages', 'text=three');

  await waitFor(() => bobSocket.syncs.filter((s) => s.m).length === 3, 3000, 'announcements');
  assert.deepEqual(bobSocket.syncs.map((s) => s.m), [1, 2, 4]);

  const pages = [];
  let m;
  for (;;) {
    const res = await post(app, bob, '/sync', m === undefined ? '' : `m=${m}`);
    pages.push(res.json.messages.map((msg) => msg.text));
    m = res.json.sync_key.m;
    if (res.json.messages.length < 2) break;
  }
  assert.deepEqual(pages, [['one', 'two'], ['three']]);
  assert.equal(m, 4);
  const empty = (await post(app, bob, '/sync', 'm=4')).json;
  assert.deepEqual(empty, { messages: [], sync_key: { m: 4 } });
});

test('echo off: a sender is neither announced nor handed its own messages', async (t) => {
  const app = await newApp(svc);
  const alice = await app.login('alice');
  const bob = await app.login('bob');
  await control(svc, 'POST', '/chat/settings', { app: app.key, echo: false });
  const aliceSocket = await connect(app, alice);
  const bobSocket = await connect(app, bob);
  t.after(() => { aliceSocket.close(); bobSocket.close(); });
  await aliceSocket.timeout(2000).emitWithAck('join_channel', ['news']);
  await bobSocket.timeout(2000).emitWithAck('join_channel', ['news']);

  const dialog = (await post(app, alice, '/dialogs', 'name=d&members[]=bob')).json;
  await post(app, alice, `/dialogs/${dialog.id}/messages`, 'text=dialog');
  await post(app, alice, '/users/bob/messages', 'text=direct');
  await post(app, alice, '/channels/news/messages', 'text=channel');
  await waitFor(() => bobSocket.syncs.length === 3, 3000, 'bob hears of all three');
  await aliceSocket.timeout(2000).emitWithAck('barrier');
  assert.deepEqual(aliceSocket.syncs, []);
  const texts = async (token) => (await post(app, token, '/sync', '')).json.messages.map((msg) => msg.text);
  assert.deepEqual(await texts(bob), ['dialog', 'direct']);
  assert.deepEqual(await texts(alice), []);
});

test('channels: "c" or "cm" to those who joined, pulls after a key', async (t) => {
  const app = await newApp(svc);
  const alice = await app.login('alice');
  const bob = await app.login('bob');
  const bobSocket = await connect(app, bob);
  t.after(() => bobSocket.close());
  await bobSocket.timeout(2000).emitWithAck('join_channel', ['news']);

  const first = (await post(app, alice, '/channels/news/messages', 'text=a')).json;
  await waitFor(() => bobSocket.syncs.some((s) => s.c), 3000, '"c"');
  assert.deepEqual(bobSocket.syncs.find((s) => s.c).c, { id: 'news', m: first.key });
  await control(svc, 'POST', '/chat/settings', { app: app.key, channelInline: true });
  await post(app, alice, '/channels/news/messages', 'text=b');
  await waitFor(() => bobSocket.syncs.some((s) => s.cm), 3000, '"cm"');
  assert.equal(bobSocket.syncs.find((s) => s.cm).cm.text, 'b');

  const pulled = (await app.form('GET', '/channels/news/messages', '', { token: bob, query: `last_message_id=${first.key}` })).json;
  assert.deepEqual([pulled.messages.map((msg) => msg.text), pulled.m], [['b'], first.key + 1]);
  await bobSocket.timeout(2000).emitWithAck('leave_channel', [{ id: 'news' }]);
  await post(app, alice, '/channels/news/messages', 'text=c');
  const count = bobSocket.syncs.length;
  await bobSocket.timeout(2000).emitWithAck('barrier');
  assert.equal(bobSocket.syncs.length, count);
});

test('presence: "t" and "n" to subscribers, "d" to the older socket of a user', async (t) => {
  const app = await newApp(svc);
  const alice = await app.login('alice', '&user_name=Alice');
  const bob = await app.login('bob');
  const watcher = await connect(app, alice);
  t.after(() => watcher.close());
  await watcher.timeout(2000).emitWithAck('subscribe_online_users', [[]]);
  await waitFor(() => watcher.syncs.length === 1, 3000, 'first report');
  assert.deepEqual(watcher.syncs[0], { t: 1, n: [{ id: 'alice', user_name: 'Alice' }] });

  const bobSocket = await connect(app, bob);
  await waitFor(() => watcher.syncs.length === 2, 3000, 'bob online');
  assert.equal(watcher.syncs[1].t, 2);
  const second = await connect(app, alice);
  t.after(() => second.close());
  await waitFor(() => watcher.syncs.some((s) => s.d !== undefined), 3000, '"d"');
  assert.deepEqual(second.syncs, []);
  bobSocket.close();
  await waitFor(() => watcher.syncs.some((s) => s.t === 1 && watcher.syncs.indexOf(s) > 1), 3000, 'bob offline');
});
