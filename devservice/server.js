#!/usr/bin/env node
'use strict';

// Local development service: the peer of the integration tests and the default
// backend of the demo. See README.md.

const fs = require('fs');
const path = require('path');
const { parseConfig, UsageError, USAGE } = require('./src/config');
const { startService } = require('./src/service');

function writeStateFile(file, state) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const tmp = `${file}.tmp-${process.pid}`;
  fs.writeFileSync(tmp, `${JSON.stringify(state, null, 2)}\n`);
  fs.renameSync(tmp, file);
}

function removeStateFile(file) {
  try {
    const state = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (state.pid === process.pid) fs.unlinkSync(file);
  } catch {
    // already gone, or someone else's
  }
}

async function main() {
  let config;
  try {
    config = parseConfig(process.argv.slice(2), process.env);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    if (err.message) console.error(`devservice: ${err.message}`);
    console.error(USAGE);
    process.exit(2);
  }

  const service = await startService(config);
  writeStateFile(config.stateFile, service.state);

  let stopping = false;
  const stop = (signal) => {
    if (stopping) return;
    stopping = true;
    removeStateFile(config.stateFile);
    setTimeout(() => process.exit(0), 800).unref();
    service.close().then(
      () => process.exit(0),
      (err) => {
        console.error(`devservice: error while stopping on ${signal}:`, err);
        process.exit(0);
      },
    );
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));

  // A bug in one handler must not take the peer of every running test down.
  process.on('uncaughtException', (err) => console.error('devservice: uncaught exception:', err));
  process.on('unhandledRejection', (err) => console.error('devservice: unhandled rejection:', err));

  process.stdout.write(`devservice ready ${config.stateFile}\n`);
}

main().catch((err) => {
  console.error('devservice: failed to start:', err);
  process.exit(1);
});
