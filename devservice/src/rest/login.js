'use strict';

const crypto = require('crypto');
const { badRequest } = require('../errors');

// POST /login: the body is the user's info dictionary ("id" required). Creates
// or updates the user and opens a new session for it.
function login(ctx) {
  const info = ctx.params;
  if (info === null || typeof info !== 'object' || Array.isArray(info)) throw badRequest('Body must be a dictionary');
  const id = info.id;
  if (typeof id !== 'string' || id.length === 0) throw badRequest('Parameter "id" is required');

  const users = ctx.bucket.users;
  const user = { ...(users.get(id) || {}), ...info, id };
  users.set(id, user);

  const token = crypto.randomBytes(24).toString('hex');
  ctx.bucket.sessions.set(token, id);
  return { token, user };
}

function register(router) {
  router.post('/login', login);
}

module.exports = { register };
