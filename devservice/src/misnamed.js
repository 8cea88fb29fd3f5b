'use strict';

const http2 = require('http2');
const { sendJson } = require('./http-util');

// A port whose certificate the test CA signed for another host name (misnamed.invalid): a
// client that checks the host name refuses it during the TLS handshake, for REST and for the
// socket alike. What gets through is answered 200 with {"misnamed": true} and counted, so a
// client that skipped the check sees an answer instead of its refusal.
class MisnamedServer {
  constructor({ tls, stats }) {
    this.stats = stats;
    this.sockets = new Set();
    this.server = http2.createSecureServer({ allowHTTP1: true, key: tls.misnamedKey, cert: tls.misnamedCert });
    this.server.on('secureConnection', (socket) => {
      this.sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => this.sockets.delete(socket));
    });
    this.server.on('request', (req, res) => {
      this.stats.misnamedRequests += 1;
      sendJson(res, 200, { misnamed: true });
    });
    this.server.on('upgrade', (req, socket) => {
      this.stats.misnamedRequests += 1;
      socket.end('HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 17\r\n\r\n{"misnamed":true}');
    });
    this.server.on('sessionError', () => {});
    this.server.on('tlsClientError', () => {});
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => {
        this.server.removeListener('error', reject);
        resolve(this.server.address().port);
      });
    });
  }

  close() {
    for (const socket of this.sockets) socket.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

module.exports = { MisnamedServer };
