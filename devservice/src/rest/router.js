'use strict';

const { ServiceError, Codes, notFound } = require('../errors');

// A small path router: patterns like "/dialogs/:id/members", matched segment by
// segment; ":name" segments are URL-decoded into ctx.pathParams.
class Router {
  constructor(prefix = '') {
    this.prefix = prefix;
    this.routes = [];
  }

  add(method, pattern, handler) {
    const segments = (this.prefix + pattern).split('/').filter(Boolean);
    this.routes.push({ method: method.toUpperCase(), segments, handler });
    return this;
  }

  get(p, h) { return this.add('GET', p, h); }
  post(p, h) { return this.add('POST', p, h); }
  put(p, h) { return this.add('PUT', p, h); }
  delete(p, h) { return this.add('DELETE', p, h); }

  static match(segments, parts) {
    if (segments.length !== parts.length) return null;
    const params = {};
    for (let i = 0; i < segments.length; i++) {
      const seg = segments[i];
      if (seg.startsWith(':')) {
        try {
          params[seg.slice(1)] = decodeURIComponent(parts[i]);
        } catch {
          return null;
        }
      } else if (seg !== parts[i]) {
        return null;
      }
    }
    return params;
  }

  // Returns {handler, pathParams}; throws 404 for unknown paths and 405 for
  // known paths asked with another method.
  resolve(method, path) {
    const parts = path.split('/').filter(Boolean);
    let pathKnown = false;
    for (const route of this.routes) {
      const params = Router.match(route.segments, parts);
      if (!params) continue;
      if (route.method === method) return { handler: route.handler, pathParams: params };
      pathKnown = true;
    }
    if (pathKnown) throw new ServiceError(405, Codes.METHOD_NOT_ALLOWED, `Method ${method} not allowed`);
    throw notFound();
  }
}

module.exports = { Router };
