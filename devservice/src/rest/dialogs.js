'use strict';

const crypto = require('crypto');
const { ServiceError, Codes, badRequest } = require('../errors');

// Group dialogs of an application. Stored form:
//   {id, name, type: "g", members: [userId, ...] (creator first), custom_data?,
//    extra: {other creation params}, mutedBy: Set<userId>, events: [...],
//    createdBy, createdAt}
// Clients see a per-caller view with "muted" for that caller.

const RESERVED = new Set(['id', 'name', 'type', 'members', 'muted', 'custom_data', 'events']);

function dialogNotFound() {
  return new ServiceError(404, Codes.DIALOG_NOT_FOUND, 'Dialog is not found');
}

function view(dialog, userId) {
  const out = {
    ...dialog.extra,
    id: dialog.id,
    name: dialog.name,
    type: dialog.type,
    members: [...dialog.members],
    muted: dialog.mutedBy.has(userId),
  };
  if (dialog.custom_data !== undefined) out.custom_data = dialog.custom_data;
  return out;
}

// Full state, for the control interface.
function controlView(dialog) {
  const out = {
    ...dialog.extra,
    id: dialog.id,
    name: dialog.name,
    type: dialog.type,
    members: [...dialog.members],
    mutedBy: [...dialog.mutedBy],
    events: dialog.events,
    createdBy: dialog.createdBy,
    createdAt: dialog.createdAt,
  };
  if (dialog.custom_data !== undefined) out.custom_data = dialog.custom_data;
  return out;
}

function stringParam(params, name, { required = false } = {}) {
  const value = params[name];
  if (value === undefined) {
    if (required) throw badRequest(`Parameter "${name}" is required`);
    return undefined;
  }
  if (typeof value !== 'string') throw badRequest(`Parameter "${name}" must be a string`);
  return value;
}

// members[]=a&members[]=b (form/query), ["a","b"] (JSON), or a single value.
function memberList(params, { required = false } = {}) {
  let value = params.members;
  if (value === undefined) {
    if (required) throw badRequest('Parameter "members" is required');
    return [];
  }
  if (typeof value === 'string') value = [value];
  else if (value && typeof value === 'object' && !Array.isArray(value)) value = Object.values(value);
  if (!Array.isArray(value) || !value.every((m) => typeof m === 'string' && m.length > 0)) {
    throw badRequest('Parameter "members" must be a list of user ids');
  }
  return value;
}

function appendUnique(list, items) {
  for (const item of items) if (!list.includes(item)) list.push(item);
}

// The dialog, if it exists and the caller is one of its members.
function memberDialog(ctx) {
  const userId = ctx.requireUser();
  const dialog = ctx.bucket.dialogs.get(ctx.pathParams.id);
  if (!dialog || !dialog.members.includes(userId)) throw dialogNotFound();
  return { dialog, userId };
}

function listDialogs(ctx) {
  const userId = ctx.requireUser();
  return [...ctx.bucket.dialogs.values()].filter((d) => d.members.includes(userId)).map((d) => view(d, userId));
}

function createDialog(ctx) {
  const userId = ctx.requireUser();
  const p = ctx.params;
  const name = stringParam(p, 'name', { required: true });
  const customData = stringParam(p, 'custom_data');
  const members = [userId];
  appendUnique(members, memberList(p));

  const extra = {};
  for (const [k, v] of Object.entries(p)) if (!RESERVED.has(k)) extra[k] = v;
  return view(storeDialog(ctx.bucket, { name, members, extra, customData, createdBy: userId }), userId);
}

// Stores a new dialog in an application's bucket; returns its stored form.
function storeDialog(bucket, { name, members, extra = {}, customData, createdBy }) {
  const dialog = {
    id: crypto.randomBytes(12).toString('hex'),
    name,
    type: 'g',
    members,
    extra,
    mutedBy: new Set(),
    events: [],
    createdBy,
    createdAt: Date.now(),
  };
  if (customData !== undefined) dialog.custom_data = customData;
  bucket.dialogs.set(dialog.id, dialog);
  return dialog;
}

function getDialog(ctx) {
  const { dialog, userId } = memberDialog(ctx);
  return view(dialog, userId);
}

function updateDialog(ctx) {
  const { dialog, userId } = memberDialog(ctx);
  const name = stringParam(ctx.params, 'name');
  const customData = stringParam(ctx.params, 'custom_data');
  if (name !== undefined) dialog.name = name;
  if (customData !== undefined) dialog.custom_data = customData;
  return view(dialog, userId);
}

const setMuted = (muted) => (ctx) => {
  const { dialog, userId } = memberDialog(ctx);
  if (muted) dialog.mutedBy.add(userId);
  else dialog.mutedBy.delete(userId);
  return view(dialog, userId);
};

function addMembers(ctx) {
  const { dialog, userId } = memberDialog(ctx);
  appendUnique(dialog.members, memberList(ctx.params, { required: true }));
  return view(dialog, userId);
}

function removeMembers(ctx) {
  const { dialog, userId } = memberDialog(ctx);
  const removed = new Set(memberList(ctx.params, { required: true }));
  dialog.members = dialog.members.filter((m) => !removed.has(m));
  for (const m of removed) dialog.mutedBy.delete(m);
  return view(dialog, userId);
}

function listEvents(ctx) {
  const { dialog } = memberDialog(ctx);
  return { events: dialog.events };
}

function addEvent(ctx) {
  const { dialog, userId } = memberDialog(ctx);
  const name = stringParam(ctx.params, 'name', { required: true });
  const customData = ctx.params.custom_data;
  const event = { name, custom_data: customData === undefined ? null : customData, sender: userId, created_at: Date.now() };
  dialog.events.push(event);
  return event;
}

function register(router) {
  router.get('/dialogs', listDialogs);
  router.post('/dialogs', createDialog);
  router.get('/dialogs/:id', getDialog);
  router.put('/dialogs/:id', updateDialog);
  router.put('/dialogs/:id/mute', setMuted(true));
  router.put('/dialogs/:id/unmute', setMuted(false));
  router.post('/dialogs/:id/members', addMembers);
  router.delete('/dialogs/:id/members', removeMembers);
  router.get('/dialogs/:id/events', listEvents);
  router.post('/dialogs/:id/events', addEvent);
}

module.exports = { register, controlView, storeDialog };
