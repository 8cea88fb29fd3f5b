'use strict';

const { badRequest } = require('./errors');

const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');

function boundaryOf(contentType) {
  const type = String(contentType || '');
  if (!/^multipart\/form-data\s*;/i.test(type)) throw badRequest('Body must be multipart/form-data');
  const m = /;\s*boundary=(?:"([^"]{1,70})"|([^;\s]{1,70}))/i.exec(type);
  if (!m) throw badRequest('multipart/form-data without a boundary');
  return m[1] || m[2];
}

function parseDisposition(value) {
  if (!/^form-data\s*(;|$)/i.test(value)) return null;
  const out = {};
  const re = /;\s*([a-z*]+)=(?:"((?:[^"\\]|\\.)*)"|([^;\s]*))/gi;
  let m;
  while ((m = re.exec(value)) !== null) {
    out[m[1].toLowerCase()] = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3];
  }
  return out;
}

// Splits a multipart/form-data body (RFC 7578) into its parts without copying
// the part bodies: each `data` is a view into `body`.
// Returns [{name, filename?, contentType?, data: Buffer}].
function parseMultipart(contentType, body) {
  const delimiter = Buffer.from(`--${boundaryOf(contentType)}`);
  let pos = body.indexOf(delimiter);
  if (pos < 0) throw badRequest('multipart body without its boundary');
  const parts = [];
  for (;;) {
    pos += delimiter.length;
    if (body.subarray(pos, pos + 2).toString() === '--') return parts;
    if (!body.subarray(pos, pos + 2).equals(CRLF)) throw badRequest('malformed multipart delimiter line');
    pos += 2;
    const headerEnd = body.indexOf(HEADER_END, pos);
    if (headerEnd < 0) throw badRequest('multipart part without the end of its headers');
    const headers = {};
    for (const line of body.subarray(pos, headerEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const next = body.indexOf(Buffer.concat([CRLF, delimiter]), headerEnd + 4);
    if (next < 0) throw badRequest('multipart body ends inside a part');
    const disposition = parseDisposition(headers['content-disposition'] || '');
    if (!disposition || typeof disposition.name !== 'string') throw badRequest('multipart part without a form-data name');
    parts.push({
      name: disposition.name,
      filename: disposition.filename,
      contentType: headers['content-type'],
      data: body.subarray(headerEnd + 4, next),
    });
    pos = next + 2;
  }
}

module.exports = { parseMultipart };
