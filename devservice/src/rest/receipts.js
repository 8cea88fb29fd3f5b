'use strict';

const { badRequest } = require('../errors');

const STATUSES = ['received', 'read'];
const FIELDS = ['sender_id', 'dialog_id', 'status', 'id'];

// POST /messages/receipts: a JSON array of {"sender_id", "dialog_id", "status",
// "id"} (all texts). Each is kept under its message ID, with the user who
// reported it, in arrival order. The whole batch is checked before any of it is
// kept.
function postReceipts(ctx) {
  const userId = ctx.requireUser();
  const batch = ctx.params;
  if (!Array.isArray(batch)) throw badRequest('The body must be a JSON array of receipts');
  batch.forEach((receipt, i) => {
    if (receipt === null || typeof receipt !== 'object' || Array.isArray(receipt)) {
      throw badRequest(`Receipt ${i} must be a dictionary`);
    }
    for (const field of FIELDS) {
      if (typeof receipt[field] !== 'string' || receipt[field].length === 0) {
        throw badRequest(`Receipt ${i}: "${field}" must be a non-empty text`);
      }
    }
    if (!STATUSES.includes(receipt.status)) throw badRequest(`Receipt ${i}: unknown status "${receipt.status}"`);
  });
  const { receipts } = ctx.bucket;
  for (const receipt of batch) {
    let list = receipts.get(receipt.id);
    if (!list) {
      list = [];
      receipts.set(receipt.id, list);
    }
    list.push({
      user_id: userId, status: receipt.status, sender_id: receipt.sender_id, dialog_id: receipt.dialog_id, time: Date.now(),
    });
  }
  return { accepted: batch.length };
}

function register(router) {
  router.post('/messages/receipts', postReceipts);
}

module.exports = { register };
