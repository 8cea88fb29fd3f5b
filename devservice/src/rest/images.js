'use strict';

// GET /images/signature: signed upload parameters for the media host, for a
// logged-in user.
function signature(ctx) {
  ctx.requireUser();
  return ctx.media.signature(ctx.auth.appKey);
}

function register(router) {
  router.get('/images/signature', signature);
}

module.exports = { register };
