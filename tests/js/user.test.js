// libzanto_user: UserManager's entry points.
'use strict';

const { entryPointSuite } = require('./entry_points');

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
// Wrong spellings, and the right name with another manager: never called.
entryPointSuite('every user entry point', cases, [
  [M, 'userNotifyGetSsoTicket'],
  [M, 'notify_user_state'],
  [M, 'syncIntegrationToTop'],
  ['SpaManager', 'notifyUserState'],
]);
