'use strict';

const { badRequest } = require('../errors');
const { keyValue } = require('../messaging');

// Public channels: joining and leaving over REST (the same membership the
// socket's "join_channel" and "leave_channel" keep), and paging back through a
// channel's history. A channel exists as soon as anyone names it.

function joinChannel(ctx) {
  const userId = ctx.requireUser();
  const channelId = ctx.pathParams.id;
  const { channelMembers } = ctx.bucket.messaging;
  let members = channelMembers.get(channelId);
  if (!members) {
    members = new Set();
    channelMembers.set(channelId, members);
  }
  members.add(userId);
  return { id: channelId, joined: true };
}

function leaveChannel(ctx) {
  const userId = ctx.requireUser();
  const channelId = ctx.pathParams.id;
  const members = ctx.bucket.messaging.channelMembers.get(channelId);
  if (members) members.delete(userId);
  return { id: channelId, joined: false };
}

// GET /channels/:id/messages/history?from_message_id=K: the page of messages
// just before K, oldest first, and "m", the key of the oldest of them, to page
// back from next; no "m" once the beginning is reached.
function history(ctx) {
  ctx.requireUser();
  const { messaging } = ctx.bucket;
  const raw = ctx.query.from_message_id;
  if (raw === undefined) throw badRequest('Parameter "from_message_id" is required');
  const before = keyValue(raw);
  const list = messaging.channels.get(ctx.pathParams.id) || [];
  let end = 0;
  while (end < list.length && list[end].key < before) end += 1;
  const messages = list.slice(Math.max(0, end - messaging.settings.syncPageSize), end);
  return messages.length > 0 ? { messages, m: messages[0].key } : { messages };
}

function register(router) {
  router.put('/channels/:id/join', joinChannel);
  router.put('/channels/:id/leave', leaveChannel);
  router.get('/channels/:id/messages/history', history);
}

module.exports = { register };
