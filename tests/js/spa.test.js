// libzanto_spa: SpaManager's seed entry point.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder } = require('./harness');
const { registerAll, checkDirect, checkThreadSafe } = require('./entry_points');

const M = 'SpaManager';
const cases = [
  ['updateRequestSeed', M, 'updateRequestSeed', ['3f2a9c0d'], ['3f2a9c0d']],
  ['updateRequestSeed', M, 'updateRequestSeed', [''], ['']],
  ['updateRequestSeed', M, 'updateRequestSeed', [null], ['']],
];

const decoys = recorder();
host.register(M, 'updateRequestseed', decoys);
host.register('ConfigManager', 'updateRequestSeed', decoys);
const received = registerAll(cases);
test.after(() => assert.equal(decoys.calls.length, 0, 'no decoy was called'));

test('updateRequestSeed in the direct form', () => {
  checkDirect(cases, received);
});

test('updateRequestSeed in the thread-safe form', async () => {
  await checkThreadSafe(cases, received);
});
