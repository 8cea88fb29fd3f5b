'use strict';

const { ServiceError, Codes, badRequest } = require('../errors');

function userNotFound() {
  return new ServiceError(404, Codes.USER_NOT_FOUND, 'User is not found');
}

function getUser(ctx) {
  ctx.requireUser();
  const user = ctx.bucket.users.get(ctx.pathParams.id);
  if (!user) throw userNotFound();
  return user;
}

// PUT /users/:id: merges the given fields into the caller's own info.
function updateUser(ctx) {
  const caller = ctx.requireUser();
  const id = ctx.pathParams.id;
  if (id !== caller) throw new ServiceError(403, Codes.FORBIDDEN, 'Only the logged-in user can be updated');
  const info = ctx.params;
  if (info === null || typeof info !== 'object' || Array.isArray(info)) throw badRequest('Body must be a dictionary');
  if (info.id !== undefined && info.id !== id) throw badRequest('"id" cannot be changed');
  const user = { ...(ctx.bucket.users.get(id) || {}), ...info, id };
  ctx.bucket.users.set(id, user);
  return user;
}

function register(router) {
  router.get('/users/:id', getUser);
  router.put('/users/:id', updateUser);
}

module.exports = { register };
