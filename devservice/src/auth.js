'use strict';

const crypto = require('crypto');
const jwt = require('jsonwebtoken');
const { Codes, ServiceError } = require('./errors');

const unauthorized = (code, reason) => new ServiceError(401, code, reason);

function bearerToken(headers) {
  const value = headers.authorization;
  if (typeof value !== 'string' || value.length === 0) {
    throw unauthorized(Codes.BAD_AUTH_TOKEN, 'Missing Authorization header');
  }
  const m = /^Bearer\s+(\S+)\s*$/i.exec(value);
  if (!m) throw unauthorized(Codes.BAD_AUTH_TOKEN, 'Authorization header is not "Bearer <token>"');
  return m[1];
}

// The secret goes in as a key object: jsonwebtoken refuses an empty text, yet an HMAC key
// may be empty and an application registered with the empty secret signs with it.
function verifyJwt(token, secret) {
  try {
    return jwt.verify(token, crypto.createSecretKey(Buffer.from(secret, 'utf8')), { algorithms: ['HS256'] });
  } catch (err) {
    throw unauthorized(Codes.BAD_AUTH_TOKEN, `Invalid token: ${err.message}`);
  }
}

// How far a REST request's token time may be from the service's clock, in seconds, either
// way: a token is signed for the request it goes with, so an old one is a replay or a clock
// gone wrong (a time in milliseconds is far in the future).
const TIMESTAMP_WINDOW_SECONDS = 300;

// Checks the credentials every /api/v3 request and every chat handshake carry:
//   app_id        a registered application
//   authorization "Bearer <JWT>" signed HS256 with the application's secret
//   JWT payload   "timestamp": string of decimal digits, Unix time in whole seconds; with
//                 `checkTime` (REST requests) within TIMESTAMP_WINDOW_SECONDS of now. The
//                 socket handshake does not check the time: a client reconnects with the
//                 headers it was made with, however long ago.
//                 Optional "token": a session token this application issued at login
//   token header  when present, equal to the payload's token
// Returns {appKey, payload, sessionToken, userId}; throws ServiceError(401).
function verifyClient(store, headers, { checkTime = false, now = Date.now() } = {}) {
  const appKey = headers.app_id;
  if (typeof appKey !== 'string' || appKey.length === 0) {
    throw unauthorized(Codes.UNKNOWN_APP, 'Missing app_id header');
  }
  if (!store.isRegistered(appKey)) {
    throw unauthorized(Codes.UNKNOWN_APP, `Unknown application "${appKey}"`);
  }
  const payload = verifyJwt(bearerToken(headers), store.secretOf(appKey));
  if (payload === null || typeof payload !== 'object') {
    throw unauthorized(Codes.BAD_AUTH_TOKEN, 'Token payload is not a JSON object');
  }

  const ts = payload.timestamp;
  if (typeof ts !== 'string' || !/^[0-9]+$/.test(ts)) {
    throw unauthorized(
      Codes.BAD_TIMESTAMP,
      ts === undefined ? 'Token payload has no timestamp' : 'Token timestamp must be a string of digits',
    );
  }
  if (checkTime) {
    const skew = Number(ts) - Math.floor(now / 1000);
    if (!(Math.abs(skew) <= TIMESTAMP_WINDOW_SECONDS)) {
      throw unauthorized(
        Codes.BAD_TIMESTAMP,
        `Token timestamp ${ts} is ${skew > 0 ? 'ahead of' : 'behind'} the service's clock by more than ${TIMESTAMP_WINDOW_SECONDS} s (Unix time in whole seconds)`,
      );
    }
  }

  const bucket = store.bucket(appKey);
  let sessionToken = null;
  let userId = null;
  if (payload.token !== undefined) {
    if (typeof payload.token !== 'string' || !bucket.sessions.has(payload.token)) {
      throw unauthorized(Codes.BAD_SESSION_TOKEN, 'Unknown session token');
    }
    sessionToken = payload.token;
    userId = bucket.sessions.get(sessionToken);
  }
  if (headers.token !== undefined && headers.token !== sessionToken) {
    throw unauthorized(Codes.BAD_SESSION_TOKEN, 'token header does not match the token in the JWT');
  }
  return { appKey, payload, sessionToken, userId };
}

// The log collector is a separate service: it only checks that the JWT was
// signed with the log secret.
function verifyLogClient(headers, logSecret) {
  const appKey = headers.app_id;
  if (typeof appKey !== 'string' || appKey.length === 0) {
    throw unauthorized(Codes.UNKNOWN_APP, 'Missing app_id header');
  }
  const payload = verifyJwt(bearerToken(headers), logSecret);
  return { appKey, payload };
}

module.exports = { verifyClient, verifyLogClient, TIMESTAMP_WINDOW_SECONDS };
