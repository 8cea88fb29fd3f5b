'use strict';

// The message side of the service, per application: one store per dialog, per
// pair of users and per public channel, all numbered from one increasing key.
// Every user also has an index of the keys of the dialog and user messages that
// concern them, which "/sync" pages through; a public channel is paged by its
// own store.

const DEFAULT_PAGE_SIZE = 30;

// Whether a sender gets its own messages back (in its "/sync" pages and announcements), for
// applications registered from now on; each application may change it (/chat/settings).
let echoByDefault = true;
function setEchoByDefault(echo) {
  echoByDefault = Boolean(echo);
}

function newMessaging() {
  return {
    lastKey: 0,
    dialogs: new Map(), // dialogId -> [message]
    pairs: new Map(), // "a\u0000b" (sorted) -> [message]
    channels: new Map(), // channelId -> [message]
    inbox: new Map(), // userId -> [message] in key order
    channelMembers: new Map(), // channelId -> Set<userId>
    onlineSubscribers: new Set(), // socket ids
    settings: { syncPageSize: DEFAULT_PAGE_SIZE, channelInline: false, echo: echoByDefault },
  };
}

function pairKey(a, b) {
  return a < b ? `${a}\u0000${b}` : `${b}\u0000${a}`;
}

function pushTo(map, key, message) {
  let list = map.get(key);
  if (!list) {
    list = [];
    map.set(key, list);
  }
  list.push(message);
}

// Fields the service sets; the sender's own values for them are ignored.
const SERVICE_FIELDS = ['id', 'key', 'sender_id', 'type', 'dialog_id', 'recipient_id', 'channel_id', 'created_at'];

function makeMessage(messaging, params, fields) {
  const message = {};
  if (params && typeof params === 'object' && !Array.isArray(params)) {
    for (const [k, v] of Object.entries(params)) if (!SERVICE_FIELDS.includes(k)) message[k] = v;
  }
  messaging.lastKey += 1;
  Object.assign(message, fields, { id: String(messaging.lastKey), key: messaging.lastKey, created_at: Date.now() });
  return message;
}

// The users a message is handed to: without echo, not its sender.
function recipientsOf(messaging, message, userIds) {
  const ids = [...new Set(userIds)];
  return messaging.settings.echo ? ids : ids.filter((id) => id !== message.sender_id);
}

// Stores a message for the given users' indexes; returns it.
function storeForUsers(messaging, message, userIds) {
  for (const userId of recipientsOf(messaging, message, userIds)) pushTo(messaging.inbox, userId, message);
  return message;
}

// The first message of `list` (in key order) whose key is above `after`.
function firstAbove(list, after) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].key <= after) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A key as the client sends it (form text or number); anything else reads as 0.
function keyValue(value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function page(list, after, size) {
  const start = firstAbove(list, after);
  return list.slice(start, start + size);
}

module.exports = {
  DEFAULT_PAGE_SIZE, newMessaging, setEchoByDefault, pairKey, pushTo, makeMessage, storeForUsers, recipientsOf, keyValue, page,
};
