'use strict';

const http2 = require('http2');
const { verifyClient } = require('./auth');
const { ServiceError, Codes, notFound } = require('./errors');
const {
  readBody, decodeBody, parseQuery, parseBodyParams, sendJson, splitUrl, isLoopback,
} = require('./http-util');
const { recordRequest } = require('./recorder');
const { takeScripted, playScripted } = require('./scripting');
const { LOG_PATH, handleLogs } = require('./logs');
const { Router } = require('./rest/router');

const CONN_ID = Symbol.for('devservice.connectionId');
const API_PREFIX = '/api/v3';

// Service areas under /api/v3; each module registers its routes.
const AREAS = [
  require('./rest/login'), require('./rest/users'), require('./rest/dialogs'), require('./rest/messages'),
  require('./rest/channels'), require('./rest/receipts'), require('./rest/push'), require('./rest/images'),
];

function buildApiRouter() {
  const router = new Router(API_PREFIX);
  for (const area of AREAS) area.register(router);
  return router;
}

// The REST port: HTTPS with HTTP/2 (ALPN) and HTTP/1.1, serving /api (recorded,
// scriptable, authenticated like the real service) and /__control.
class RestServer {
  constructor({ store, tls, logSecret, stats, control, media, chat }) {
    this.media = media;
    this.store = store;
    this.logSecret = logSecret;
    this.stats = stats;
    this.control = control; // async (req, res, path, query) => void
    this.chat = chat; // announces stored messages on the socket
    this.router = buildApiRouter();
    this.sockets = new Map(); // connection id -> TLS socket
    this.server = http2.createSecureServer({ allowHTTP1: true, key: tls.key, cert: tls.cert });
    this.server.on('secureConnection', (socket) => this.onConnection(socket));
    this.server.on('request', (req, res) => this.onRequest(req, res));
    this.server.on('sessionError', () => {});
    this.server.on('tlsClientError', () => {});
  }

  onConnection(socket) {
    const id = this.stats.nextConnectionId();
    this.stats.restConnections += 1;
    socket[CONN_ID] = id;
    this.sockets.set(id, socket);
    socket.on('error', () => {});
    socket.on('close', () => this.sockets.delete(id));
  }

  listen(port) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => {
        this.server.removeListener('error', reject);
        resolve(this.server.address().port);
      });
    });
  }

  close() {
    for (const socket of this.sockets.values()) socket.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  // Ends the TLS connection a request came on without any answer (for HTTP/2
  // the whole session goes, with no GOAWAY).
  dropConnection(req) {
    const socket = this.sockets.get(req.socket[CONN_ID]);
    if (socket) socket.destroy();
    else req.socket.destroy();
  }

  async onRequest(req, res) {
    const { path, query } = splitUrl(req.url || '/');
    try {
      if (path === '/__control' || path.startsWith('/__control/')) {
        if (!isLoopback(req.socket.remoteAddress)) {
          throw new ServiceError(403, Codes.FORBIDDEN, 'Control interface is for loopback peers only');
        }
        await this.control(req, res, path, query);
      } else if (path === '/api' || path.startsWith('/api/')) {
        await this.handleApi(req, res, path, query);
      } else if (this.media.handles(path)) {
        await this.media.handle(req, res, path, () => this.dropConnection(req));
      } else {
        throw notFound();
      }
    } catch (err) {
      this.fail(res, err);
    }
  }

  fail(res, err) {
    if (err instanceof ServiceError) {
      sendJson(res, err.status, err.toBody());
    } else {
      if (err && err.message !== 'request aborted') console.error('devservice: internal error:', err);
      sendJson(res, 500, { error: { code: Codes.INTERNAL, reason: `Internal error: ${err && err.message}` } });
    }
  }

  async handleApi(req, res, path, query) {
    const raw = await readBody(req);
    const bucket = this.store.recordingBucket(req.headers.app_id);
    let decoded = null;
    let decodeError = null;
    try {
      decoded = decodeBody(raw);
    } catch (err) {
      decodeError = err;
    }
    recordRequest(bucket, { req, path, query, rawBody: raw, decoded, connectionId: req.socket[CONN_ID] ?? null });

    const answer = takeScripted(bucket, req.method, path);
    if (answer && (await playScripted(answer, req, res, () => this.dropConnection(req)))) return;
    if (decodeError) throw decodeError;

    if (path === LOG_PATH) {
      const result = handleLogs({
        method: req.method, headers: req.headers, text: decoded.text, store: this.store, logSecret: this.logSecret,
      });
      sendJson(res, 200, result);
      return;
    }
    if (path !== API_PREFIX && !path.startsWith(`${API_PREFIX}/`)) throw notFound();

    const auth = verifyClient(this.store, req.headers, { checkTime: true });
    const { handler, pathParams } = this.router.resolve(req.method, path);
    const queryParams = parseQuery(query);
    const bodyParams = parseBodyParams(req.headers, decoded.text);
    const params = bodyParams && typeof bodyParams === 'object' && !Array.isArray(bodyParams)
      ? { ...queryParams, ...bodyParams }
      : bodyParams;
    const ctx = {
      method: req.method,
      path,
      pathParams,
      query: queryParams,
      params,
      auth,
      store: this.store,
      media: this.media,
      chat: this.chat,
      bucket: this.store.bucket(auth.appKey),
      requireUser() {
        if (!auth.userId) throw new ServiceError(401, Codes.NOT_LOGGED_IN, 'This request needs a logged-in user');
        return auth.userId;
      },
    };
    const result = await handler(ctx);
    // Handled (a message stored, say), and the answer lost on its way back.
    if (answer && answer.dropAfterHandling) {
      this.dropConnection(req);
      return;
    }
    sendJson(res, 200, result);
  }
}

module.exports = { RestServer };
