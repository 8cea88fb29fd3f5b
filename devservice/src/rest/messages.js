'use strict';

const { ServiceError, Codes, badRequest } = require('../errors');
const { pairKey, pushTo, makeMessage, storeForUsers, recipientsOf, keyValue, page } = require('../messaging');

// Messages: sends to a dialog (members only), to a user and to a public channel;
// "/sync" pages through the caller's dialog and user messages; a channel's
// messages are pulled from its own store. Each stored message is announced on
// the socket: "m" (the newest key) to the sockets of every user it concerns,
// "c" (or "cm", the message itself) to the users who joined the channel.

function messageParams(ctx) {
  const p = ctx.params;
  if (p === null || typeof p !== 'object' || Array.isArray(p)) throw badRequest('The message must be a dictionary');
  return p;
}

function sendToDialog(ctx) {
  const userId = ctx.requireUser();
  const params = messageParams(ctx);
  const dialog = ctx.bucket.dialogs.get(ctx.pathParams.id);
  if (!dialog || !dialog.members.includes(userId)) {
    throw new ServiceError(404, Codes.DIALOG_NOT_FOUND, 'Dialog is not found');
  }
  const { messaging } = ctx.bucket;
  const message = makeMessage(messaging, params, { sender_id: userId, type: 'g', dialog_id: dialog.id });
  pushTo(messaging.dialogs, dialog.id, message);
  storeForUsers(messaging, message, dialog.members);
  ctx.chat.announce(ctx.auth.appKey, recipientsOf(messaging, message, dialog.members), { m: message.key });
  return message;
}

function sendToUser(ctx) {
  const userId = ctx.requireUser();
  const params = messageParams(ctx);
  const recipient = ctx.pathParams.id;
  if (!ctx.bucket.users.has(recipient)) throw new ServiceError(404, Codes.USER_NOT_FOUND, 'User is not found');
  const { messaging } = ctx.bucket;
  const message = makeMessage(messaging, params, { sender_id: userId, type: 'i', recipient_id: recipient });
  pushTo(messaging.pairs, pairKey(userId, recipient), message);
  storeForUsers(messaging, message, [userId, recipient]);
  ctx.chat.announce(ctx.auth.appKey, recipientsOf(messaging, message, [userId, recipient]), { m: message.key });
  return message;
}

// A public channel: any logged-in user may post; those who joined it hear of it.
function sendToChannel(ctx) {
  const userId = ctx.requireUser();
  const params = messageParams(ctx);
  const channelId = ctx.pathParams.id;
  const { messaging } = ctx.bucket;
  const message = makeMessage(messaging, params, { sender_id: userId, type: 'c', channel_id: channelId });
  pushTo(messaging.channels, channelId, message);
  const members = recipientsOf(messaging, message, [...(messaging.channelMembers.get(channelId) || [])]);
  const payload = messaging.settings.channelInline ? { cm: message } : { c: { id: channelId, m: message.key } };
  ctx.chat.announce(ctx.auth.appKey, members, payload);
  return message;
}

// Query and body parameters together (a GET carries them in the query).
function allParams(ctx) {
  const p = ctx.params && typeof ctx.params === 'object' && !Array.isArray(ctx.params) ? ctx.params : {};
  return { ...ctx.query, ...p };
}

function channelMessages(ctx) {
  ctx.requireUser();
  const { messaging } = ctx.bucket;
  const list = messaging.channels.get(ctx.pathParams.id) || [];
  const after = keyValue(allParams(ctx).last_message_id);
  const messages = page(list, after, messaging.settings.syncPageSize);
  const m = messages.length > 0 ? messages[messages.length - 1].key : after;
  return { messages, m };
}

function sync(ctx) {
  const userId = ctx.requireUser();
  const { messaging } = ctx.bucket;
  const after = keyValue(allParams(ctx).m);
  const messages = page(messaging.inbox.get(userId) || [], after, messaging.settings.syncPageSize);
  const m = messages.length > 0 ? messages[messages.length - 1].key : after;
  return { messages, sync_key: { m } };
}

function register(router) {
  router.post('/dialogs/:id/messages', sendToDialog);
  router.post('/users/:id/messages', sendToUser);
  router.post('/channels/:id/messages', sendToChannel);
  router.get('/channels/:id/messages', channelMessages);
  router.post('/sync', sync);
}

module.exports = { register };
