// libzanto_user: UserManager's entry points.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder } = require('./harness');
const { registerAll, checkDirect, checkThreadSafe } = require('./entry_points');

const M = 'UserManager';
const cases = [
  ['userNotifyGetSsoTicket', M, 'notifyGetSsoTicket', ['user@corp', 'https://sso/cb', 9], ['user@corp', 'https://sso/cb', 9]],
  ['userNotifyGetSsoTicket', M, 'notifyGetSsoTicket', [null, null, 0], ['', '', 0]],
  ['userNotifyGetSsoTicket', M, 'notifyGetSsoTicket', [Buffer.from([0xc3, 0x28]), 'x', 1], ['\uFFFD(', 'x', 1]],
  ['notify_user_state', M, 'notifyUserState', [3], [3]],
  ['syncIntergationToTop', M, 'syncIntergationToTop', ['{"apps":[]}'], ['{"apps":[]}']],
  ['syncIntergationToTop', M, 'syncIntergationToTop', [null], ['']],
];

// The engine role frees (and scribbles over) every text right after each
// call returns, so the thread-safe cases also show that the texts were copied.
const decoys = recorder();
host.register(M, 'userNotifyGetSsoTicket', decoys);
host.register(M, 'notify_user_state', decoys);
host.register(M, 'syncIntegrationToTop', decoys);
host.register('SpaManager', 'notifyUserState', decoys);
const received = registerAll(cases);
test.after(() => assert.equal(decoys.calls.length, 0, 'no decoy was called'));

test('every user entry point in the direct form', () => {
  checkDirect(cases, received);
});

test('every user entry point in the thread-safe form', async () => {
  await checkThreadSafe(cases, received);
});
