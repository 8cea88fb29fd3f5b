'use strict';

const { Store } = require('./store');
const { setEchoByDefault } = require('./messaging');
const { loadTls } = require('./tls');
const { RestServer } = require('./rest-server');
const { ChatServer } = require('./chat');
const { createControl } = require('./control');
const { MediaHost, MEDIA_PREFIX } = require('./media');
const { MisnamedServer } = require('./misnamed');

function createStats() {
  let lastConnectionId = 0;
  return {
    restConnections: 0,
    chatConnections: 0,
    misnamedRequests: 0,
    nextConnectionId: () => ++lastConnectionId,
  };
}

// Starts both servers on 127.0.0.1 and returns what the state file describes.
async function startService(config) {
  const tls = loadTls(config.certDir);
  setEchoByDefault(config.echo);
  const store = new Store();
  if (config.appKey) store.register(config.appKey, config.appSecret);
  const stats = createStats();

  const chat = new ChatServer({
    store, tls, stats, pingInterval: config.pingInterval, pingTimeout: config.pingTimeout,
  });
  const media = new MediaHost({ store, secret: config.mediaSecret });
  const control = createControl({ store, chat, stats, media });
  const rest = new RestServer({
    store, tls, logSecret: config.logSecret, stats, control, media, chat,
  });

  const restPort = await rest.listen(config.restPort);
  const chatPort = await chat.listen(config.chatPort);
  const misnamed = new MisnamedServer({ tls, stats });
  const misnamedPort = await misnamed.listen();

  const state = {
    pid: process.pid,
    restPort,
    chatPort,
    caFile: tls.caFile,
    otherCaFile: tls.otherCaFile,
    baseURL: `https://127.0.0.1:${restPort}/api/`,
    chatURL: `https://127.0.0.1:${chatPort}`,
    logURL: `https://127.0.0.1:${restPort}/api/v1/logs`,
    controlURL: `https://127.0.0.1:${restPort}/__control`,
    mediaURL: `https://127.0.0.1:${restPort}${MEDIA_PREFIX}`,
    misnamedURL: `https://127.0.0.1:${misnamedPort}`,
  };

  return {
    state,
    store,
    async close() {
      await Promise.all([rest.close(), chat.close(), misnamed.close()]);
    },
  };
}

module.exports = { startService };
