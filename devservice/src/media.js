'use strict';

const crypto = require('crypto');
const { parseMultipart } = require('./multipart');
const { sendJson, sendRaw, readBody } = require('./http-util');
const { takeScripted, playScripted } = require('./scripting');

// The media host's stand-in: signed uploads and delivery, on the REST port under
// MEDIA_PREFIX.
//
//   POST <prefix>/v1_1/<cloud>/<image|video>/upload   multipart form: "file" and
//        the signed parameters ("api_key", "timestamp", "signature", others)
//   GET  <prefix>/<cloud>/<type>/upload[/<transformation>]/<public id>.<ext>
//
// A signature is the hex SHA-256 of the parameters to sign, sorted by name and
// joined as "k=v&k=v", with the media secret appended. Every posted parameter
// is signed except file, api_key, resource_type, cloud_name and signature.
// The API key is the application's key, so each test's uploads are kept (and
// scriptable) under its own application.

const MEDIA_PREFIX = '/media';
const MAX_AGE_SECONDS = 3600;
const UNSIGNED = new Set(['file', 'api_key', 'resource_type', 'cloud_name', 'signature']);
const RESOURCE_TYPES = new Set(['image', 'video']);
const CLOUD_NAME = /^[A-Za-z0-9_-]{1,64}$/;
const TRANSFORMATION = /^[a-z]{1,2}_[^/]*$/;
const MAX_UPLOAD = 20 * 1024 * 1024;

function signParams(params, secret) {
  const text = Object.keys(params)
    .filter((k) => !UNSIGNED.has(k))
    .sort()
    .map((k) => `${k}=${params[k]}`)
    .join('&');
  return crypto.createHash('sha256').update(text + secret).digest('hex');
}

function mediaError(res, status, message) {
  sendJson(res, status, { error: { message } });
}

function sameHex(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

// Width and height from the frame header of a JPEG, or null.
function jpegSize(data) {
  if (data.length < 4 || data[0] !== 0xff || data[1] !== 0xd8) return null;
  let pos = 2;
  while (pos + 9 < data.length) {
    if (data[pos] !== 0xff) return null;
    const marker = data[pos + 1];
    const length = data.readUInt16BE(pos + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { height: data.readUInt16BE(pos + 5), width: data.readUInt16BE(pos + 7) };
    pos += 2 + length;
  }
  return null;
}

class MediaHost {
  constructor({ store, secret, now = () => Date.now() }) {
    this.store = store;
    this.secret = secret;
    this.now = now;
    this.files = new Map(); // "<cloud>/<type>/<public id>" -> {data, format}
  }

  // What /images/signature hands to a logged-in client of `appKey`.
  signature(appKey) {
    const params = { timestamp: String(Math.floor(this.now() / 1000)) };
    return { api_key: appKey, ...params, signature: signParams(params, this.secret) };
  }

  handles(path) {
    return path.startsWith(`${MEDIA_PREFIX}/`);
  }

  async handle(req, res, path, dropConnection) {
    const parts = path.slice(MEDIA_PREFIX.length + 1).split('/');
    if (req.method === 'POST' && parts.length === 4 && parts[0] === 'v1_1' && parts[3] === 'upload') {
      return this.upload(req, res, path, parts[1], parts[2], dropConnection);
    }
    if (req.method === 'GET' && parts.length >= 4 && parts[2] === 'upload') return this.deliver(res, parts);
    return mediaError(res, 404, 'Not found');
  }

  async upload(req, res, path, cloudName, resourceType, dropConnection) {
    const body = await readBody(req, MAX_UPLOAD);
    let fields;
    try {
      fields = parseMultipart(req.headers['content-type'], body);
    } catch (err) {
      return mediaError(res, 400, err.message);
    }
    const params = {};
    let file = null;
    for (const f of fields) {
      if (f.name === 'file') file = f;
      else params[f.name] = f.data.toString('utf8');
    }
    const appKey = params.api_key;
    if (!this.store.isRegistered(appKey)) return mediaError(res, 401, 'Unknown API key');
    const bucket = this.store.bucket(appKey);
    const record = {
      path, cloudName, resourceType, params, fileName: file && file.filename, bytes: file ? file.data.length : null, time: Date.now(),
    };
    bucket.media.push(record);

    const answer = takeScripted(bucket, 'POST', path);
    if (answer && (await playScripted(answer, req, res, dropConnection))) return undefined;

    if (!CLOUD_NAME.test(cloudName)) return mediaError(res, 400, 'Invalid cloud name');
    if (!RESOURCE_TYPES.has(resourceType)) return mediaError(res, 400, `Invalid resource type ${resourceType}`);
    if (typeof params.timestamp !== 'string' || !/^[0-9]{1,12}$/.test(params.timestamp)) {
      return mediaError(res, 400, 'Missing or invalid timestamp');
    }
    const age = Math.floor(this.now() / 1000) - Number(params.timestamp);
    if (Math.abs(age) > MAX_AGE_SECONDS) {
      return mediaError(res, 400, `Stale request - reported time ${params.timestamp} is out of the allowed hour`);
    }
    if (!sameHex(params.signature, signParams(params, this.secret))) return mediaError(res, 401, 'Invalid Signature');
    if (!file || file.data.length === 0) return mediaError(res, 400, 'Missing required parameter - file');

    const publicId = crypto.randomBytes(10).toString('hex');
    const format = resourceType === 'image' ? 'jpg' : 'm4v';
    // The part is a view into the whole body: keep a copy of just the file.
    this.files.set(`${cloudName}/${resourceType}/${publicId}`, { data: Buffer.from(file.data), format });
    record.publicId = publicId;
    const result = {
      public_id: publicId,
      version: Math.floor(this.now() / 1000),
      resource_type: resourceType,
      format,
      bytes: file.data.length,
      created_at: new Date(this.now()).toISOString(),
    };
    if (resourceType === 'image') Object.assign(result, jpegSize(file.data) || {});
    return sendJson(res, 200, result);
  }

  // The stand-in applies no transformation: a thumbnail is the stored file itself.
  deliver(res, parts) {
    const [cloudName, resourceType] = parts;
    let rest = parts.slice(3);
    let transformation = null;
    if (rest.length > 1 && TRANSFORMATION.test(rest[0])) {
      transformation = rest[0];
      rest = rest.slice(1);
    }
    const last = rest.join('/');
    const dot = last.lastIndexOf('.');
    if (dot <= 0) return mediaError(res, 404, 'Not found');
    const publicId = last.slice(0, dot);
    const ext = last.slice(dot + 1);
    const entry = this.files.get(`${cloudName}/${resourceType}/${publicId}`);
    const allowed = resourceType === 'image' ? ['jpg'] : ['m4v', 'jpg'];
    if (!entry || !allowed.includes(ext)) return mediaError(res, 404, 'Resource not found');
    const type = ext === 'jpg' ? 'image/jpeg' : 'video/x-m4v';
    const headers = transformation ? { 'x-transformation': `${transformation} (not applied)` } : {};
    return sendRaw(res, 200, entry.data, type, headers);
  }

  uploads(appKey) {
    return this.store.bucket(appKey).media;
  }
}

module.exports = { MediaHost, MEDIA_PREFIX, signParams, jpegSize };
