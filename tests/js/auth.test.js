// libzanto_auth: AuthManager's entry points and the outside mutex mtx.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, waitFor } = require('./harness');
const { entryPointSuite } = require('./entry_points');

const M = 'AuthManager';
const cases = [
  ['notifyAuthResponse', M, 'authResponseParse', [1, 2n ** 40n + 5n, 'a', 'b'], [1, 2 ** 40 + 5, 'a', 'b']],
  ['notifyAuthResponse', M, 'authResponseParse', [-1, 2n ** 31n, '', null], [-1, 2 ** 31, '', '']],
  ['notifyAuthResponse', M, 'authResponseParse', [0, -(2n ** 52n), '{"ok":true}', 'ü'], [0, -(2 ** 52), '{"ok":true}', 'ü']],
  ['localStateCodeParse', M, 'localStateCodeParse', [404], [404]],
  ['updateStateFromControllerToJs', M, 'updateStateFromController', [2, 'online'], [2, 'online']],
  ['updateStateFromControllerToJs', M, 'updateStateFromController', [3, null], [3, '']],
];

// Wrong spellings, and the right name with another manager: never called.
const received = entryPointSuite('every authentication entry point', cases, [
  [M, 'notifyAuthResponse'],
  [M, 'updateStateFromControllerToJs'],
  ['UserManager', 'localStateCodeParse'],
]);

test('mtx can be held from outside without holding up any entry point', async () => {
  host.lockMtx();
  try {
    host.setMainThreadId(M, host.jsThreadId());
    const f = received.get(`${M}/localStateCodeParse`);
    f.calls.splice(0);
    host.callOnJsThread(['localStateCodeParse', 1]);
    assert.equal(f.calls.length, 1, 'direct form unaffected');
    host.setMainThreadId(M, 0);
    const [[record]] = await host.engineRun([[['localStateCodeParse', 2]]]);
    assert.ok(record.end - record.start < 1000);
    await waitFor(() => f.calls.length === 2);
  } finally {
    host.unlockMtx();
  }
  host.lockMtx();
  host.unlockMtx();
});
