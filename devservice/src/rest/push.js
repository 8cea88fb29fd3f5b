'use strict';

const { badRequest } = require('../errors');

// POST /push/register_device ("platform", "player_id", "token"): the caller's
// device for push. Devices are kept per user, one entry per player ID (a new
// token replaces the old one), with the number of registrations seen.
function registerDevice(ctx) {
  const userId = ctx.requireUser();
  const p = ctx.params && typeof ctx.params === 'object' && !Array.isArray(ctx.params) ? ctx.params : {};
  for (const field of ['platform', 'player_id', 'token']) {
    if (typeof p[field] !== 'string' || p[field].length === 0) throw badRequest(`Parameter "${field}" is required`);
  }
  const { pushDevices } = ctx.bucket;
  let devices = pushDevices.get(userId);
  if (!devices) {
    devices = new Map();
    pushDevices.set(userId, devices);
  }
  const earlier = devices.get(p.player_id);
  const device = {
    platform: p.platform,
    player_id: p.player_id,
    token: p.token,
    registrations: earlier ? earlier.registrations + 1 : 1,
    time: Date.now(),
  };
  devices.set(p.player_id, device);
  return { registered: true, player_id: p.player_id };
}

function register(router) {
  router.post('/push/register_device', registerDevice);
}

module.exports = { register };
