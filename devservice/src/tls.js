'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const MAKE_CERTS = path.resolve(__dirname, '..', 'make-certs.sh');
const FILES = ['ca.pem', 'server.pem', 'server.key', 'other-ca.pem', 'misnamed.pem', 'misnamed.key'];

// Loads the server certificate from certDir, making the certificates first when
// any of them is missing.
function loadTls(certDir) {
  const missing = FILES.some((f) => !fs.existsSync(path.join(certDir, f)));
  if (missing) {
    const r = spawnSync('bash', [MAKE_CERTS, certDir], { encoding: 'utf8' });
    if (r.status !== 0) {
      throw new Error(`${MAKE_CERTS} ${certDir} failed: ${(r.stderr || r.error || '').toString().trim()}`);
    }
  }
  return {
    key: fs.readFileSync(path.join(certDir, 'server.key')),
    cert: fs.readFileSync(path.join(certDir, 'server.pem')),
    caFile: path.join(certDir, 'ca.pem'),
    otherCaFile: path.join(certDir, 'other-ca.pem'),
    misnamedKey: fs.readFileSync(path.join(certDir, 'misnamed.key')),
    misnamedCert: fs.readFileSync(path.join(certDir, 'misnamed.pem')),
  };
}

module.exports = { loadTls };
