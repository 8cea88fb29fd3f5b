'use strict';

// Per-application state. Every test process registers its own application key,
// so everything the service remembers lives in a bucket keyed by that key.
// Buckets exist lazily for any key (including "" for requests that named no
// registered application); only registered keys have a secret.

const { newMessaging } = require('./messaging');

function newBucket(key) {
  return {
    key,
    records: [], // recorded /api requests, arrival order
    scripts: [], // [{path, method|null, responses: [...]}]
    logs: [], // records accepted by the log collector
    media: [], // uploads the media host received (see media.js)
    users: new Map(), // userId -> info object (all values as received)
    sessions: new Map(), // session token -> userId
    dialogs: new Map(), // dialogId -> dialog (see rest/dialogs.js)
    messaging: newMessaging(), // messages, sync indexes, channel members (see messaging.js)
    receipts: new Map(), // messageId -> [{user_id, status, sender_id, dialog_id, time}] (see rest/receipts.js)
    pushDevices: new Map(), // userId -> Map(player_id -> device) (see rest/push.js)
    socket: {
      handshakes: [],
      emitted: [],
      clients: new Map(), // socketId -> client entry (see chat.js)
    },
  };
}

class Store {
  constructor() {
    this.secrets = new Map();
    this.buckets = new Map();
  }

  isRegistered(key) {
    return typeof key === 'string' && this.secrets.has(key);
  }

  secretOf(key) {
    return this.secrets.get(key);
  }

  // Registering an existing key replaces its secret and starts it afresh;
  // sockets that are still connected stay connected.
  register(key, secret) {
    this.secrets.set(key, secret);
    this.reset(key);
  }

  appKeys() {
    return [...this.secrets.keys()];
  }

  bucket(key) {
    let b = this.buckets.get(key);
    if (!b) {
      b = newBucket(key);
      this.buckets.set(key, b);
    }
    return b;
  }

  // The bucket a request is recorded under: its app_id if registered, else "".
  recordingBucket(appId) {
    return this.bucket(this.isRegistered(appId) ? appId : '');
  }

  reset(key) {
    const old = this.buckets.get(key);
    const fresh = newBucket(key);
    if (old) {
      // Live sockets belong to the connection, not to the recorded history.
      for (const [id, client] of old.socket.clients) {
        if (client.connected) fresh.socket.clients.set(id, client);
      }
    }
    this.buckets.set(key, fresh);
  }
}

module.exports = { Store };
