'use strict';

const path = require('path');

const USAGE = `usage: node server.js --state-file PATH --cert-dir DIR [options]
  --state-file PATH      where to write the JSON state once listening   (DEVSERVICE_STATE_FILE)
  --cert-dir DIR         TLS material; made by make-certs.sh when missing
                         (DEVSERVICE_CERT_DIR; default: <state file dir>/certs)
  --rest-port N          REST/control port, 0 = any free port (default 0)
  --chat-port N          socket.io port, 0 = any free port (default 0)
  --ping-interval MS     socket.io pingInterval (DEVSERVICE_PING_INTERVAL, default 25000)
  --ping-timeout MS      socket.io pingTimeout (DEVSERVICE_PING_TIMEOUT, default 20000)
  --log-secret S         secret of the log collector's JWTs (DEVSERVICE_LOG_SECRET)
  --media-secret S       secret of the media host's upload signatures (DEVSERVICE_MEDIA_SECRET)
  --app-key K --app-secret S
                         application registered at start (DEVSERVICE_APP_KEY / DEVSERVICE_APP_SECRET)
  --echo on|off          whether a sender gets its own messages back (DEVSERVICE_ECHO, default on)`;

const OPTIONS = {
  'state-file': { key: 'stateFile', env: 'DEVSERVICE_STATE_FILE' },
  'cert-dir': { key: 'certDir', env: 'DEVSERVICE_CERT_DIR' },
  'rest-port': { key: 'restPort', env: 'DEVSERVICE_REST_PORT', int: true, def: 0 },
  'chat-port': { key: 'chatPort', env: 'DEVSERVICE_CHAT_PORT', int: true, def: 0 },
  'ping-interval': { key: 'pingInterval', env: 'DEVSERVICE_PING_INTERVAL', int: true, def: 25000 },
  'ping-timeout': { key: 'pingTimeout', env: 'DEVSERVICE_PING_TIMEOUT', int: true, def: 20000 },
  'log-secret': { key: 'logSecret', env: 'DEVSERVICE_LOG_SECRET', def: 'qirvelmatondusbak' },
  'media-secret': { key: 'mediaSecret', env: 'DEVSERVICE_MEDIA_SECRET', def: 'vorlantikesmubrado' },
  'app-key': { key: 'appKey', env: 'DEVSERVICE_APP_KEY' },
  'app-secret': { key: 'appSecret', env: 'DEVSERVICE_APP_SECRET' },
  echo: { key: 'echo', env: 'DEVSERVICE_ECHO', def: 'on' },
};

class UsageError extends Error {}

function parseConfig(argv, env) {
  const given = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') throw new UsageError('');
    const m = /^--([a-z-]+)(?:=(.*))?$/.exec(arg);
    if (!m || !OPTIONS[m[1]]) throw new UsageError(`unknown argument: ${arg}`);
    let value = m[2];
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new UsageError(`missing value for --${m[1]}`);
      value = argv[++i];
    }
    given[m[1]] = value;
  }

  const config = {};
  for (const [name, opt] of Object.entries(OPTIONS)) {
    let value = given[name] ?? (env[opt.env] !== undefined && env[opt.env] !== '' ? env[opt.env] : undefined) ?? opt.def;
    if (opt.int && value !== undefined) {
      const n = Number(value);
      if (!Number.isInteger(n) || n < 0) throw new UsageError(`--${name} must be a non-negative integer`);
      value = n;
    }
    config[opt.key] = value;
  }
  if (!config.stateFile) throw new UsageError('--state-file (or DEVSERVICE_STATE_FILE) is required');
  config.stateFile = path.resolve(config.stateFile);
  config.certDir = path.resolve(config.certDir || path.join(path.dirname(config.stateFile), 'certs'));
  if (!['on', 'off'].includes(config.echo)) throw new UsageError('--echo must be "on" or "off"');
  config.echo = config.echo === 'on';
  if (Boolean(config.appKey) !== Boolean(config.appSecret)) {
    throw new UsageError('an application needs both a key and a secret');
  }
  return config;
}

module.exports = { parseConfig, UsageError, USAGE };
