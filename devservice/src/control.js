'use strict';

const { Router } = require('./rest/router');
const { badRequest } = require('./errors');
const { readBody, parseQuery, sendJson } = require('./http-util');
const { listRequests } = require('./recorder');
const { addScript, pendingScripts } = require('./scripting');
const { controlView, storeDialog } = require('./rest/dialogs');
const { makeMessage, pushTo, pairKey, storeForUsers } = require('./messaging');

// The control interface tests use to set up applications, script answers and
// inspect what the client did: JSON in, JSON out, under /__control.

function appParam(source) {
  const app = source.app;
  if (typeof app !== 'string') throw badRequest('"app" is required (an application key)');
  return app;
}

function nonEmptyString(value, name) {
  if (typeof value !== 'string' || value.length === 0) throw badRequest(`"${name}" must be a non-empty string`);
  return value;
}

function countParam(value) {
  if (!Number.isInteger(value) || value < 0 || value > 1000000) throw badRequest('"count" must be an integer from 0 to 1000000');
  return value;
}

function createControl({ store, chat, stats, media }) {
  const r = new Router('/__control');

  r.get('/health', () => ({ ok: true, pid: process.pid }));

  r.get('/apps', () => ({ apps: store.appKeys() }));
  r.post('/apps', ({ body }) => {
    const key = nonEmptyString(body.key, 'key');
    // The empty secret is a valid HMAC key; the client signs with it when the application has none.
    if (typeof body.secret !== 'string') throw badRequest('"secret" must be a string');
    const secret = body.secret;
    store.register(key, secret);
    return { key, registered: true };
  });

  r.post('/reset', ({ body }) => {
    const app = appParam(body);
    store.reset(app);
    return { reset: app };
  });

  r.get('/requests', ({ query }) => listRequests(store.bucket(appParam(query)), query.path));

  r.post('/script', ({ body }) => {
    const queued = addScript(store.bucket(appParam(body)), body);
    return { queued };
  });
  r.get('/script', ({ query }) => pendingScripts(store.bucket(appParam(query))));

  r.get('/stats', () => ({
    connections: stats.restConnections + stats.chatConnections,
    restConnections: stats.restConnections,
    chatConnections: stats.chatConnections,
    misnamedRequests: stats.misnamedRequests,
  }));

  r.get('/users', ({ query }) => [...store.bucket(appParam(query)).users.values()]);
  r.post('/sessions/revoke', ({ body }) => {
    const sessions = store.bucket(appParam(body)).sessions;
    let revoked = 0;
    for (const [token, userId] of [...sessions]) {
      const all = body.token === undefined && body.user === undefined;
      if (all || token === body.token || userId === body.user) {
        sessions.delete(token);
        revoked += 1;
      }
    }
    return { revoked };
  });

  r.get('/dialogs', ({ query }) => [...store.bucket(appParam(query)).dialogs.values()].map(controlView));
  r.get('/logs', ({ query }) => store.bucket(appParam(query)).logs);
  r.get('/media', ({ query }) => media.uploads(appParam(query)));

  r.get('/socket/handshakes', ({ query }) => store.bucket(appParam(query)).socket.handshakes);
  r.get('/socket/emitted', ({ query }) => {
    const emitted = store.bucket(appParam(query)).socket.emitted;
    return query.event === undefined ? emitted : emitted.filter((e) => e.event === query.event);
  });
  r.get('/socket/clients', ({ query }) => chat.clients(appParam(query)));
  r.get('/socket/status', () => chat.status());

  // Message settings of an application: "syncPageSize" (messages per "/sync"
  // and channel page), "channelInline" (announce channel messages as "cm") and
  // "echo" (whether senders get their own messages back).
  r.post('/chat/settings', ({ body }) => {
    const { settings } = store.bucket(appParam(body)).messaging;
    if (body.syncPageSize !== undefined) {
      if (!Number.isInteger(body.syncPageSize) || body.syncPageSize < 1) throw badRequest('"syncPageSize" must be a positive integer');
      settings.syncPageSize = body.syncPageSize;
    }
    if (body.channelInline !== undefined) settings.channelInline = Boolean(body.channelInline);
    if (body.echo !== undefined) settings.echo = Boolean(body.echo);
    return { ...settings };
  });
  r.get('/chat/messages', ({ query }) => {
    const { messaging } = store.bucket(appParam(query));
    const all = [...messaging.dialogs.values(), ...messaging.pairs.values(), ...messaging.channels.values()].flat();
    return all.sort((a, b) => a.key - b.key);
  });
  // Channel ID -> IDs of the users who joined it.
  r.get('/chat/channels', ({ query }) => {
    const out = {};
    for (const [id, members] of store.bucket(appParam(query)).messaging.channelMembers) out[id] = [...members].sort();
    return out;
  });
  // Message ID -> the receipts reported for it, in arrival order.
  r.get('/receipts', ({ query }) => Object.fromEntries(store.bucket(appParam(query)).receipts));
  // User ID -> that user's push devices.
  r.get('/push/devices', ({ query }) => {
    const out = {};
    for (const [userId, devices] of store.bucket(appParam(query)).pushDevices) out[userId] = [...devices.values()];
    return out;
  });
  r.get('/chat/online', ({ query }) => chat.onlineUsers(appParam(query)));

  // Bulk set-up for benchmarks: "count" dialogs whose members are "members" (the first one
  // their creator), without a request each.
  r.post('/seed/dialogs', ({ body }) => {
    const bucket = store.bucket(appParam(body));
    const count = countParam(body.count);
    if (!Array.isArray(body.members) || body.members.length === 0 || !body.members.every((m) => typeof m === 'string' && m)) {
      throw badRequest('"members" must be a non-empty list of user ids');
    }
    const prefix = typeof body.name === 'string' ? body.name : 'Dialog';
    for (let i = 0; i < count; i += 1) {
      storeDialog(bucket, { name: `${prefix} ${i}`, members: [...body.members], customData: body.custom_data, createdBy: body.members[0] });
    }
    return { dialogs: bucket.dialogs.size };
  });
  // "count" user messages from "from" to "to", stored without announcing them.
  r.post('/seed/messages', ({ body }) => {
    const { messaging } = store.bucket(appParam(body));
    const from = nonEmptyString(body.from, 'from');
    const to = nonEmptyString(body.to, 'to');
    const count = countParam(body.count);
    for (let i = 0; i < count; i += 1) {
      const message = makeMessage(messaging, { text: `Message ${i}` }, { sender_id: from, type: 'i', recipient_id: to });
      pushTo(messaging.pairs, pairKey(from, to), message);
      storeForUsers(messaging, message, [from, to]);
    }
    return { lastKey: messaging.lastKey };
  });

  const socketArgs = (body) => ({ ...body, app: appParam(body) });
  r.post('/socket/emit', ({ body }) => chat.emit(socketArgs(body)));
  r.post('/socket/sync', ({ body }) => chat.sync(socketArgs(body)));
  r.post('/socket/drop', ({ body }) => chat.drop(socketArgs(body)));
  r.post('/socket/raw', ({ body }) => chat.raw(socketArgs(body)));
  r.post('/socket/disconnect', ({ body }) => chat.disconnect(socketArgs(body)));
  r.post('/socket/silence', ({ body }) => chat.silence(socketArgs(body)));
  r.post('/socket/restart', ({ body }) => chat.restart(body));
  r.post('/socket/upgrade-answers', ({ body }) => chat.queueUpgradeAnswers(socketArgs(body)));

  return async function handleControl(req, res, path, rawQuery) {
    const { handler } = r.resolve(req.method, path);
    const raw = await readBody(req);
    let body = {};
    if (raw.length > 0) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch (err) {
        throw badRequest(`Control body is not valid JSON: ${err.message}`);
      }
      if (body === null || typeof body !== 'object' || Array.isArray(body)) throw badRequest('Control body must be a JSON object');
    }
    const result = await handler({ query: parseQuery(rawQuery), body });
    sendJson(res, 200, result);
  };
}

module.exports = { createControl };
