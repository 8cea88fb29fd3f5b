'use strict';

// The baseline of the socket benchmarks: Node's socket.io client on the same server. One
// argument, a JSON object: chatURL, caFile, headers, controlURL, app, events (0: no burst),
// acks, ackTimeoutMs (10000), modules (the directory whose node_modules holds
// socket.io-client). Prints one JSON line: {seconds, cpuSeconds, events, acks: [ms...]}. An
// ack that fails or does not come in time ends it with status 1 and the reason on stderr.

const fs = require('fs');
const https = require('https');

const config = JSON.parse(process.argv[2]);
const ca = fs.readFileSync(config.caFile);
const { io } = require(require.resolve('socket.io-client', { paths: [config.modules] }));

function control(path, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const request = https.request(`${config.controlURL}${path}`, {
      method: 'POST', ca, headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) },
    }, (response) => {
      response.resume();
      response.on('end', () => (response.statusCode === 200 ? resolve() : reject(new Error(`control ${response.statusCode}`))));
    });
    request.on('error', reject);
    request.end(data);
  });
}

const socket = io(config.chatURL, { transports: ['websocket'], extraHeaders: config.headers, ca, reconnection: false });

socket.on('connect_error', (error) => {
  console.error(`connect_error: ${error.message}`);
  process.exit(1);
});

socket.once('connect', async () => {
  try {
    let received = 0;
    let seconds = 0;
    let cpu = { user: 0, system: 0 };
    if (config.events > 0) {
      const all = new Promise((resolve) => {
        socket.on('bench', () => {
          received += 1;
          if (received === config.events) resolve();
        });
      });
      const cpuBefore = process.cpuUsage();
      const start = process.hrtime.bigint();
      await control('/socket/emit', { app: config.app, event: 'bench', args: [{ text: 'hello', n: 1 }], count: config.events });
      await all;
      seconds = Number(process.hrtime.bigint() - start) / 1e9;
      cpu = process.cpuUsage(cpuBefore);
    }
    const acks = [];
    const ackTimeoutMs = config.ackTimeoutMs || 10000;
    for (let i = 0; i < config.acks; i += 1) {
      const begun = process.hrtime.bigint();
      await new Promise((resolve, reject) => {
        socket.timeout(ackTimeoutMs).emit('bench_ack', i, (error) => (error ? reject(new Error(`ack ${i}: ${error.message}`)) : resolve()));
      });
      acks.push(Number(process.hrtime.bigint() - begun) / 1e6);
    }
    console.log(JSON.stringify({ seconds, cpuSeconds: (cpu.user + cpu.system) / 1e6, events: received, acks }));
    socket.close();
    process.exit(0);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
});
