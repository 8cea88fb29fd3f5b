'use strict';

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
    this.store.bucket(appKey).socket.clients.set(socket.id, entry);
    this.live.set(socket.id, { socket, appKey, entry });

    // Every client event is recorded and acknowledged, except "unanswered", which
    // never is (for clients' acknowledgement time-outs). "online", "join_channel",
    // "leave_channel", "subscribe_online_users" and "unsubscribe_online_users"
    // have no further behaviour yet; "echo" comes straight back to the sender.
    socket.onAny((event, ...args) => {
      const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      this.store.bucket(appKey).socket.emitted.push({
        socketId: socket.id, event, args: toJsonSafe(args), time: Date.now(),
      });
      if (event === 'echo') socket.emit('echo', ...args);
      if (ack && event !== 'unanswered') ack({ ok: true, event, args });
    });

    socket.on('disconnect', (reason) => {
      entry.connected = false;
      entry.disconnectedAt = Date.now();
      entry.disconnectReason = reason;
      this.live.delete(socket.id);
    });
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

  async emit({ app, socketId, event, args = [], binary = false, ack = false, timeoutMs = 3000 }) {
    if (typeof event !== 'string' || event.length === 0) throw badRequest('"event" is required');
    if (!Array.isArray(args)) throw badRequest('"args" must be an array');
    const sockets = this.targets(app, socketId);
    const payload = fromJsonSafe(args);
    if (binary && !containsBinary(payload)) payload.push(DEFAULT_BINARY);
    if (!ack) {
      for (const s of sockets) s.emit(event, ...payload);
      return { emitted: sockets.length };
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
  sync({ app, socketId, payload }) {
    if (payload === undefined) throw badRequest('"payload" is required');
    const sockets = this.targets(app, socketId);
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

  // Writes one WebSocket text frame as given, beneath Engine.IO and socket.io: for
  // clients' handling of frames a correct server never sends.
  raw({ app, socketId, frame }) {
    if (typeof frame !== 'string') throw badRequest('"frame" must be a string');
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
