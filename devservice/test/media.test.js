'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const { startService, request, control, newApp } = require('../test-support/helpers');
const { parseMultipart } = require('../src/multipart');
const { signParams, jpegSize } = require('../src/media');

const MEDIA_SECRET = 'media-secret-for-tests';

let svc;
before(async () => { svc = await startService(['--media-secret', MEDIA_SECRET]); });
after(async () => {
  const { code } = await svc.stop();
  assert.equal(code, 0);
});

function multipart(fields, file) {
  const boundary = `----b${crypto.randomBytes(8).toString('hex')}`;
  const chunks = [];
  for (const [name, value] of Object.entries(fields)) {
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
  }
  if (file) {
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="file"\r\n`
      + 'Content-Type: application/octet-stream\r\n\r\n'));
    chunks.push(file, Buffer.from('\r\n'));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), contentType: `multipart/form-data; boundary=${boundary}` };
}

function upload(cloud, type, fields, file) {
  const { body, contentType } = multipart(fields, file);
  return request(svc, { method: 'POST', path: `/media/v1_1/${cloud}/${type}/upload`, headers: { 'content-type': contentType }, body });
}

async function signature(app) {
  const token = await app.login('uploader');
  const res = await app.form('GET', '/images/signature', '', { token });
  assert.equal(res.status, 200, res.text);
  return res.json;
}

// Just enough of a JPEG for its frame header: SOI, SOF0 of 32 x 16, then filler bytes
// that hold CR LF and dashes like a multipart delimiter would.
const fakeJpeg = Buffer.concat([
  Buffer.from([0xff, 0xd8, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20, 0x03]),
  Buffer.from('\r\n--not-a-boundary\r\n'),
  crypto.randomBytes(300),
]);

test('signature: needs a logged-in user, signs the timestamp with the media secret', async () => {
  const app = await newApp(svc);
  const anonymous = await app.form('GET', '/images/signature');
  assert.equal(anonymous.status, 401);
  const sig = await signature(app);
  assert.equal(sig.api_key, app.key);
  assert.match(sig.timestamp, /^[0-9]+$/);
  assert.ok(Math.abs(Number(sig.timestamp) - Date.now() / 1000) < 60);
  assert.equal(sig.signature, signParams({ timestamp: sig.timestamp }, MEDIA_SECRET));
});

test('upload stores the file under a new public id and delivers it at every URL form', async () => {
  const app = await newApp(svc);
  const sig = await signature(app);
  const image = await upload('my-cloud', 'image', { ...sig, resource_type: 'image' }, fakeJpeg);
  assert.equal(image.status, 200, image.text);
  assert.match(image.json.public_id, /^[0-9a-f]{20}$/);
  assert.equal(image.json.resource_type, 'image');
  assert.equal(image.json.bytes, fakeJpeg.length);
  assert.deepEqual([image.json.width, image.json.height], [32, 16]);

  const video = Buffer.from(crypto.randomBytes(4096));
  const other = await upload('my-cloud', 'video', sig, video);
  assert.equal(other.status, 200, other.text);
  assert.notEqual(other.json.public_id, image.json.public_id);

  const get = async (p) => {
    const res = await new Promise((resolve, reject) => {
      require('https').get({ host: '127.0.0.1', port: svc.state.restPort, path: p, ca: svc.ca, agent: false }, (r) => {
        const chunks = [];
        r.on('data', (c) => chunks.push(c));
        r.on('end', () => resolve({ status: r.statusCode, type: r.headers['content-type'], body: Buffer.concat(chunks) }));
      }).on('error', reject);
    });
    return res;
  };
  const i = image.json.public_id;
  const v = other.json.public_id;
  const rows = [
    [`/media/my-cloud/image/upload/${i}.jpg`, 200, fakeJpeg],
    [`/media/my-cloud/image/upload/w_200,c_scale/${i}.jpg`, 200, fakeJpeg],
    [`/media/my-cloud/video/upload/${v}.m4v`, 200, video],
    [`/media/my-cloud/video/upload/w_200,c_scale/${v}.jpg`, 200, video],
    [`/media/my-cloud/image/upload/${i}.png`, 404],
    [`/media/my-cloud/video/upload/${i}.m4v`, 404],
    [`/media/other-cloud/image/upload/${i}.jpg`, 404],
    [`/media/my-cloud/image/upload/${i}`, 404],
  ];
  for (const [p, status, body] of rows) {
    const res = await get(p);
    assert.equal(res.status, status, p);
    if (body) assert.ok(res.body.equals(body), p);
  }

  const records = await control(svc, 'GET', `/media?app=${app.key}`);
  assert.deepEqual(records.map((r) => [r.cloudName, r.resourceType, r.publicId]), [
    ['my-cloud', 'image', i], ['my-cloud', 'video', v],
  ]);
  assert.equal(records[0].params.resource_type, 'image');
});

test('upload refuses a wrong or stale signature, an unknown key and a missing file', async () => {
  const app = await newApp(svc);
  const sig = await signature(app);
  const stale = String(Math.floor(Date.now() / 1000) - 3601);
  const cases = [
    { name: 'wrong signature', fields: { ...sig, signature: 'f'.repeat(64) }, status: 401, message: /Invalid Signature/ },
    { name: 'signed with another secret', fields: { ...sig, signature: signParams({ timestamp: sig.timestamp }, 'x') }, status: 401 },
    { name: 'extra unsigned parameter', fields: { ...sig, folder: 'x' }, status: 401 },
    {
      name: 'stale timestamp',
      fields: { ...sig, timestamp: stale, signature: signParams({ timestamp: stale }, MEDIA_SECRET) },
      status: 400,
      message: /Stale request/,
    },
    { name: 'unknown api key', fields: { ...sig, api_key: 'nobody' }, status: 401 },
    { name: 'no file', fields: sig, file: null, status: 400 },
    { name: 'other resource type', fields: sig, type: 'raw', status: 400 },
  ];
  for (const c of cases) {
    const res = await upload('my-cloud', c.type || 'image', c.fields, c.file === null ? null : fakeJpeg);
    assert.equal(res.status, c.status, `${c.name}: ${res.text}`);
    assert.equal(typeof res.json.error.message, 'string', c.name);
    if (c.message) assert.match(res.json.error.message, c.message, c.name);
  }
  const notMultipart = await request(svc, {
    method: 'POST', path: '/media/v1_1/my-cloud/image/upload', headers: { 'content-type': 'application/json' }, body: '{}',
  });
  assert.equal(notMultipart.status, 400);
});

test('upload answers can be scripted per application', async () => {
  const app = await newApp(svc);
  const sig = await signature(app);
  await control(svc, 'POST', '/script', {
    app: app.key, path: '/media/v1_1/my-cloud/image/upload', responses: [{ status: 200, json: { public_id: 7 } }],
  });
  const res = await upload('my-cloud', 'image', sig, fakeJpeg);
  assert.deepEqual(res.json, { public_id: 7 });
});

test('multipart parser: quoted boundary, binary parts, malformed bodies', () => {
  const body = Buffer.concat([
    Buffer.from('preamble\r\n--xy z\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n'),
    Buffer.from('--xy z\r\nContent-Disposition: form-data; name="f"; filename="q\\"x"\r\nContent-Type: image/jpeg\r\n\r\n'),
    fakeJpeg,
    Buffer.from('\r\n--xy z--\r\n'),
  ]);
  const parts = parseMultipart('multipart/form-data; boundary="xy z"', body);
  assert.deepEqual(parts.map((p) => [p.name, p.filename, p.contentType]), [['a', undefined, undefined], ['f', 'q"x', 'image/jpeg']]);
  assert.equal(parts[0].data.toString(), '1');
  assert.ok(parts[1].data.equals(fakeJpeg));
  for (const [type, text] of [
    ['text/plain', '--b--'],
    ['multipart/form-data', '--b--'],
    ['multipart/form-data; boundary=b', 'no delimiter'],
    ['multipart/form-data; boundary=b', '--b\r\nContent-Disposition: form-data; name="a"\r\n\r\nunterminated'],
    ['multipart/form-data; boundary=b', '--b\r\nContent-Disposition: attachment\r\n\r\nx\r\n--b--'],
  ]) {
    assert.throws(() => parseMultipart(type, Buffer.from(text)), /multipart|boundary|delimiter/i, `${type} ${text}`);
  }
  assert.deepEqual(jpegSize(Buffer.from('not a jpeg')), null);
});
