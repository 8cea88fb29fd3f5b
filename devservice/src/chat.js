'use strict';

const http = require('http');
const https = require('https');
const { Server } = require('socket.io');
const { verifyClient } = require('./auth');
const { ServiceError, Codes, badRequest } = require('./errors');
const { toJsonSafe, fromJsonSafe, containsBinary } = require('./http-util');

const DEFAULT_BINARY = Buffer.from([0xde, 0xad, 0xbe, 0xef]);

// The real-time side: a socket.io server on its own HTTPS port. Every socket
// belongs to the application named by its handshake headers; control calls act
// on one application's sockets only.
class ChatServer {
  constructor({ store, tls, stats, pingInterval, pingTimeout }) {
    this.store = store;
    this.tls = tls;
    this.stats = stats;
    this.pingInterval = pingInterval;
    this.pingTimeout = pingTimeout;
    this.live = new Map(); // socketId -> {socket, appKey}
    this.rawSockets = new Set();
    this.port = 0;
    this.listening = false;
    this.restartTimer = null;
    this.upgradeAnswers = new Map(); // app key -> answers for its next WebSocket upgrades
    this.httpServer = null;
    this.io = null;
  }

  async listen(port) {
    const httpServer = https.createServer({ key: this.tls.key, cert: this.tls.cert, ALPNProtocols: ['http/1.1'] });
    httpServer.on('secureConnection', (socket) => {
      this.stats.chatConnections += 1;
      this.rawSockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => this.rawSockets.delete(socket));
    });
    httpServer.on('tlsClientError', () => {});
    httpServer.on('request', (req, res) => {
      // socket.io answers its own path; anything else gets a JSON 404.
      if (!req.url.startsWith('/socket.io')) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { code: Codes.NOT_FOUND, reason: 'Not found' } }));
      }
    });

    const io = new Server(httpServer, {
      allowEIO3: true,
      pingInterval: this.pingInterval,
      pingTimeout: this.pingTimeout,
      maxHttpBufferSize: 5e6,
      transports: ['websocket', 'polling'],
      serveClient: false,
    });
    io.use((socket, next) => this.onHandshake(socket, next));
    // Queued upgrade answers come before socket.io sees the request.
    const upgradeListeners = httpServer.listeners('upgrade');
    httpServer.removeAllListeners('upgrade');
    httpServer.on('upgrade', (req, socket, head) => {
      if (this.playUpgradeAnswer(req, socket)) return;
      for (const listener of upgradeListeners) listener.call(httpServer, req, socket, head);
    });
    io.on('connection', (socket) => this.onConnection(socket));

    await new Promise((resolve, reject) => {
      httpServer.once('error', reject);
      httpServer.listen(port, '127.0.0.1', () => {
        httpServer.removeListener('error', reject);
        resolve();
      });
    });
    this.httpServer = httpServer;
    this.io = io;
    this.port = httpServer.address().port;
    this.listening = true;
    return this.port;
  }

  onHandshake(socket, next) {
    const headers = { ...socket.handshake.headers };
    const appId = headers.app_id;
    const bucketKey = this.store.isRegistered(appId) ? appId : '';
    const record = {
      socketId: socket.id,
      headers,
      query: { ...socket.handshake.query },
      time: Date.now(),
      eio: socket.conn.protocol,
      transport: socket.conn.transport.name,
      ok: true,
    };
    this.store.bucket(bucketKey).socket.handshakes.push(record);
    try {
      const auth = verifyClient(this.store, headers);
      socket.data.appKey = auth.appKey;
      socket.data.userId = auth.userId;
      next();
    } catch (err) {
      record.ok = false;
      record.error = err instanceof ServiceError ? { code: err.code, reason: err.reason } : { reason: String(err) };
      const e = new Error(`unauthorized: ${err.reason || err.message}`);
      e.data = record.error;
      next(e);
    }
  }

  onConnection(socket) {
    const appKey = socket.data.appKey;
    const entry = {
      socketId: socket.id,
      engineId: socket.conn.id,
      connected: true,
      eio: socket.conn.protocol,
      userId: socket.data.userId,
      connectedAt: Date.now(),
      silenced: false,
    };
    const bucket = this.store.bucket(appKey);
    const userId = entry.userId;
    // The same user connecting again: the older sockets hear of the duplicated session.
    const older = userId ? this.userSockets(appKey, [userId]) : [];
    bucket.socket.clients.set(socket.id, entry);
    this.live.set(socket.id, { socket, appKey, entry });
    for (const s of older) s.emit('sync', JSON.stringify({ d: 1 }));
    if (userId && older.length === 0) this.announceOnlineUsers(appKey);

    // Every client event is recorded and acknowledged, except "unanswered", which
    // never is (for clients' acknowledgement time-outs); "echo" comes straight back
    // to the sender, and the chat events act as onClientEvent says.
    socket.onAny((event, ...args) => {
      const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      this.store.bucket(appKey).socket.emitted.push({
        socketId: socket.id, event, args: toJsonSafe(args), time: Date.now(),
      });
      if (event === 'echo') socket.emit('echo', ...args);
      this.onClientEvent(appKey, socket, event, args);
      if (ack && event !== 'unanswered') ack({ ok: true, event, args });
    });

    socket.on('disconnect', (reason) => {
      entry.connected = false;
      entry.disconnectedAt = Date.now();
      entry.disconnectReason = reason;
      this.live.delete(socket.id);
      const { messaging } = this.store.bucket(appKey);
      messaging.onlineSubscribers.delete(socket.id);
      if (userId && this.userSockets(appKey, [userId]).length === 0) this.announceOnlineUsers(appKey);
    });
  }

  // "join_channel" [[id]] and "leave_channel" [[{id}]] keep the user's channel
  // membership (it outlives the socket); "subscribe_online_users" and
  // "unsubscribe_online_users" keep this socket's presence subscription.
  onClientEvent(appKey, socket, event, args) {
    const { messaging } = this.store.bucket(appKey);
    const userId = socket.data.userId;
    const first = Array.isArray(args[0]) ? args[0][0] : undefined;
    if (event === 'join_channel' && userId && typeof first === 'string') {
      let members = messaging.channelMembers.get(first);
      if (!members) {
        members = new Set();
        messaging.channelMembers.set(first, members);
      }
      members.add(userId);
    } else if (event === 'leave_channel' && userId && first && typeof first.id === 'string') {
      const members = messaging.channelMembers.get(first.id);
      if (members) members.delete(userId);
    } else if (event === 'subscribe_online_users') {
      messaging.onlineSubscribers.add(socket.id);
      socket.emit('sync', JSON.stringify(this.onlineUsers(appKey)));
    } else if (event === 'unsubscribe_online_users') {
      messaging.onlineSubscribers.delete(socket.id);
    }
  }

  // The live sockets of the given users of an application.
  userSockets(appKey, userIds) {
    const wanted = new Set(userIds);
    const out = [];
    for (const { socket, appKey: key, entry } of this.live.values()) {
      if (key === appKey && wanted.has(entry.userId) && socket.connected) out.push(socket);
    }
    return out;
  }

  // Sends one "sync" event with `payload` to every live socket of the users.
  announce(appKey, userIds, payload) {
    const text = JSON.stringify(payload);
    for (const s of this.userSockets(appKey, userIds)) s.emit('sync', text);
  }

  // {"t": number of users online, "n": [{id, user_name?}]} of an application.
  onlineUsers(appKey) {
    const bucket = this.store.bucket(appKey);
    const ids = new Set();
    for (const { appKey: key, entry } of this.live.values()) if (key === appKey && entry.userId) ids.add(entry.userId);
    const n = [...ids].sort().map((id) => {
      const user = bucket.users.get(id) || {};
      const out = { id };
      if (typeof user.user_name === 'string') out.user_name = user.user_name;
      return out;
    });
    return { t: n.length, n };
  }

  announceOnlineUsers(appKey) {
    const { messaging } = this.store.bucket(appKey);
    if (messaging.onlineSubscribers.size === 0) return;
    const text = JSON.stringify(this.onlineUsers(appKey));
    for (const id of messaging.onlineSubscribers) {
      const live = this.live.get(id);
      if (live && live.socket.connected) live.socket.emit('sync', text);
    }
  }

  // The live sockets of an application, or the one named socketId.
  targets(appKey, socketId) {
    if (typeof appKey !== 'string') throw badRequest('"app" is required');
    const out = [];
    for (const [id, { socket, appKey: key }] of this.live) {
      if (key === appKey && (socketId === undefined || socketId === id) && socket.connected) out.push(socket);
    }
    return out;
  }

  clients(appKey) {
    return [...this.store.bucket(appKey).socket.clients.values()];
  }

  async emit({ app, socketId, event, args = [], binary = false, ack = false, timeoutMs = 3000, count = 1 }) {
    if (typeof event !== 'string' || event.length === 0) throw badRequest('"event" is required');
    if (!Number.isInteger(count) || count < 1 || count > 1000000) throw badRequest('"count" must be an integer from 1 to 1000000');
    if (ack && count !== 1) throw badRequest('"count" cannot go with "ack"');
    if (!Array.isArray(args)) throw badRequest('"args" must be an array');
    const sockets = this.targets(app, socketId);
    const payload = fromJsonSafe(args);
    if (binary && !containsBinary(payload)) payload.push(DEFAULT_BINARY);
    if (!ack) {
      // A burst goes out in one go: the event's number (from 0) is appended to its arguments.
      for (const s of sockets) {
        if (count === 1) s.emit(event, ...payload);
        else for (let i = 0; i < count; i += 1) s.emit(event, ...payload, i);
      }
      return { emitted: sockets.length * count };
    }
    const acks = await Promise.all(sockets.map((s) => new Promise((resolve, reject) => {
      s.timeout(timeoutMs).emit(event, ...payload, (err, ...ackArgs) => {
        if (err) reject(new ServiceError(504, Codes.TIMEOUT, `No ack from ${s.id} within ${timeoutMs} ms`));
        else resolve({ socketId: s.id, args: toJsonSafe(ackArgs) });
      });
    })));
    return { emitted: sockets.length, acks, args: acks.length > 0 ? acks[0].args : null };
  }

  // The service sends sync payloads as one JSON text argument.
  // With "user", only that user's sockets; with "text", that text is sent as it is.
  sync({ app, socketId, user, payload, text: rawText }) {
    if (payload === undefined && typeof rawText !== 'string') throw badRequest('"payload" or "text" is required');
    let sockets = this.targets(app, socketId);
    if (user !== undefined) sockets = sockets.filter((s) => s.data.userId === user);
    if (typeof rawText === 'string') {
      for (const s of sockets) s.emit('sync', rawText);
      return { emitted: sockets.length };
    }
    const text = JSON.stringify(payload);
    for (const s of sockets) s.emit('sync', text);
    return { emitted: sockets.length };
  }

  // Kills the transport under the socket (no close frame, no DISCONNECT packet).
  drop({ app, socketId }) {
    const sockets = this.targets(app, socketId);
    for (const s of sockets) {
      const transport = s.conn.transport;
      if (transport && transport.name === 'websocket' && transport.socket && transport.socket.terminate) {
        transport.socket.terminate();
      } else if (s.conn.request && s.conn.request.socket) {
        s.conn.request.socket.destroy();
      } else {
        s.conn.close();
      }
    }
    return { dropped: sockets.length };
  }

  // Answers for the app's next WebSocket upgrade requests (told apart by their app_id
  // header), each instead of the handshake: {status, headers} as a plain HTTP answer (an
  // error, a redirect), or {hang: true} to leave the request unanswered.
  queueUpgradeAnswers({ app, responses }) {
    if (!Array.isArray(responses) || responses.length === 0) throw badRequest('"responses" must be a non-empty array');
    for (const [i, r] of responses.entries()) {
      const ok = r && typeof r === 'object' && (r.hang === true || (Number.isInteger(r.status) && r.status >= 200 && r.status <= 599));
      if (!ok) throw badRequest(`responses[${i}] must have a status (200-599) or "hang": true`);
    }
    const queue = this.upgradeAnswers.get(app) || [];
    queue.push(...responses);
    this.upgradeAnswers.set(app, queue);
    return { queued: queue.length };
  }

  playUpgradeAnswer(req, socket) {
    const queue = this.upgradeAnswers.get(req.headers.app_id);
    if (!queue || queue.length === 0) return false;
    const answer = queue.shift();
    if (answer.hang) return true;
    const reason = http.STATUS_CODES[answer.status] || 'Status';
    const headers = { 'content-length': '0', connection: 'close', ...(answer.headers || {}) };
    const lines = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
    socket.end(`HTTP/1.1 ${answer.status} ${reason}\r\n${lines}\r\n`);
    return true;
  }

  // Writes one WebSocket text frame as given, beneath Engine.IO and socket.io: for
  // clients' handling of frames a correct server never sends. With "fill", every "%" in the
  // frame becomes that many "x" (a large frame without a large request).
  raw({ app, socketId, frame: given, fill }) {
    if (typeof given !== 'string') throw badRequest('"frame" must be a string');
    if (fill !== undefined && (!Number.isSafeInteger(fill) || fill < 0 || fill > 64e6)) throw badRequest('"fill" must be a size');
    const frame = fill === undefined ? given : given.split('%').join('x'.repeat(fill));
    const sockets = this.targets(app, socketId);
    let written = 0;
    for (const s of sockets) {
      const transport = s.conn.transport;
      if (!transport || transport.name !== 'websocket' || !transport.socket) continue;
      transport.socket.send(frame);
      written += 1;
    }
    return { written };
  }

  disconnect({ app, socketId }) {
    const sockets = this.targets(app, socketId);
    for (const s of sockets) s.disconnect(true);
    return { disconnected: sockets.length };
  }

  // From now on nothing more reaches these clients, pings and pongs included,
  // while the connection stays open; the server stops timing them out too.
  silence({ app, socketId }) {
    const sockets = this.targets(app, socketId);
    for (const s of sockets) {
      const conn = s.conn;
      conn.sendPacket = () => {};
      conn.schedulePing = () => {};
      conn.resetPingTimeout = () => {};
      clearTimeout(conn.pingIntervalTimer);
      clearTimeout(conn.pingTimeoutTimer);
      conn.pingTimeoutTimer = null;
      const live = this.live.get(s.id);
      if (live) live.entry.silenced = true;
    }
    return { silenced: sockets.length };
  }

  // Drops every client abruptly, stops listening, and listens again on the same
  // port after downMs.
  async restart({ downMs = 500 } = {}) {
    if (!Number.isFinite(downMs) || downMs < 0) throw badRequest('"downMs" must be a non-negative number');
    const port = this.port;
    clearTimeout(this.restartTimer);
    await this.shutdown();
    this.restartTimer = setTimeout(() => {
      this.restartTimer = null;
      this.listen(port).catch((err) => console.error(`devservice: chat server could not listen again on ${port}:`, err));
    }, downMs);
    return { port, downMs };
  }

  status() {
    return { listening: this.listening, port: this.port };
  }

  async shutdown() {
    if (!this.listening) return;
    this.listening = false;
    for (const socket of this.rawSockets) socket.destroy();
    this.rawSockets.clear();
    const io = this.io;
    this.io = null;
    this.httpServer = null;
    await new Promise((resolve) => io.close(() => resolve()));
  }

  async close() {
    clearTimeout(this.restartTimer);
    await this.shutdown();
  }
}

module.exports = { ChatServer };
