'use strict';

// Every request under /api is recorded, per application, before anything else
// happens to it, so tests can check exactly what the client put on the wire.

function recordRequest(bucket, { req, path, query, rawBody, decoded, connectionId }) {
  const headers = {};
  for (const [name, value] of Object.entries(req.headers)) headers[name.toLowerCase()] = value;
  const entry = {
    method: req.method,
    path,
    query,
    headers,
    body: decoded ? decoded.text : rawBody.toString('utf8'),
    gzipped: decoded ? decoded.gzipped : false,
    connectionId,
    httpVersion: req.httpVersion,
    time: Date.now(),
  };
  bucket.records.push(entry);
  return entry;
}

function listRequests(bucket, path) {
  if (path === undefined || path === '') return bucket.records;
  return bucket.records.filter((r) => r.path === path);
}

module.exports = { recordRequest, listRequests };
