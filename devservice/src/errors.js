'use strict';

// Error codes returned in {"error": {"code", "reason"}} bodies. They are part of
// the contract with the integration tests: never renumber them.
const Codes = Object.freeze({
  BAD_AUTH_TOKEN: 10001, // missing/malformed Authorization header or JWT failing verification
  UNKNOWN_APP: 10002, // app_id header missing or not a registered application
  BAD_TIMESTAMP: 10003, // JWT payload timestamp missing, not a string of digits, or (REST) outside the window
  BAD_SESSION_TOKEN: 10004, // session token unknown to the app, or TOKEN header != payload token
  NOT_LOGGED_IN: 10005, // the endpoint needs a session token in the JWT payload
  BAD_REQUEST: 10400, // malformed body or missing/invalid parameter
  FORBIDDEN: 10403, // authenticated but not allowed (e.g. changing another user)
  NOT_FOUND: 10404, // unknown path
  METHOD_NOT_ALLOWED: 10405, // known path, other method
  UNSUPPORTED_MEDIA_TYPE: 10415, // log collector without application/json
  INTERNAL: 10500, // bug in the devservice
  TIMEOUT: 10504, // control: socket ack timed out
  USER_NOT_FOUND: 20002,
  DIALOG_NOT_FOUND: 20005,
});

class ServiceError extends Error {
  constructor(status, code, reason) {
    super(reason);
    this.status = status;
    this.code = code;
    this.reason = reason;
  }

  toBody() {
    return errorBody(this.code, this.reason);
  }
}

function errorBody(code, reason) {
  return { error: { code, reason } };
}

const badRequest = (reason) => new ServiceError(400, Codes.BAD_REQUEST, reason);
const notFound = () => new ServiceError(404, Codes.NOT_FOUND, 'Not found');

module.exports = { Codes, ServiceError, errorBody, badRequest, notFound };
