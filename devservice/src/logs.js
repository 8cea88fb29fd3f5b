'use strict';

const { verifyLogClient } = require('./auth');
const { ServiceError, Codes, badRequest } = require('./errors');
const { mediaType } = require('./http-util');

const LOG_PATH = '/api/v1/logs';

// Log collector: POST /api/v1/logs with a JSON array of records, authorised by
// a JWT signed with the log secret. Accepted records are kept under the
// request's app_id (registered or not) for /__control/logs.
function handleLogs({ method, headers, text, store, logSecret }) {
  if (method !== 'POST') throw new ServiceError(405, Codes.METHOD_NOT_ALLOWED, `Method ${method} not allowed`);
  const { appKey } = verifyLogClient(headers, logSecret);
  if (mediaType(headers) !== 'application/json') {
    throw new ServiceError(415, Codes.UNSUPPORTED_MEDIA_TYPE, 'Content-Type must be application/json');
  }
  let records;
  try {
    records = JSON.parse(text);
  } catch (err) {
    throw badRequest(`Body is not valid JSON: ${err.message}`);
  }
  if (!Array.isArray(records)) throw badRequest('Body must be a JSON array of log records');
  store.bucket(appKey).logs.push(...records);
  return { accepted: records.length };
}

module.exports = { LOG_PATH, handleLogs };
