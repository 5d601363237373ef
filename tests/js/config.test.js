// libzanto_config: ConfigManager's twenty entry points, on the scaled call
// timing (harness.js): the same calls, a tenth of the holds.
'use strict';

const { useScaledTiming } = require('./harness');
const { entryPointSuite } = require('./entry_points');

useScaledTiming();

const M = 'ConfigManager';
const megabyte = 'x'.repeat(1 << 20);
const cases = [
  ['setSMSMasterState', M, 'setSMSMasterState', [1], [1]],
  ['setSimQuickAntiphishing', M, 'setSimQuickAntiphishing', [0], [0]],
  ['setSimQuickPwdChangeUrl', M, 'setSimQuickPwdChangeUrl', ['https://portal/pwd'], ['https://portal/pwd']],
  ['setSimQuickPwdChangeUrl', M, 'setSimQuickPwdChangeUrl', [null], ['']],
  ['setDefaultLoginMethod', M, 'setDefaultLoginMethod', [], []],
  ['clearLoginMethod', M, 'clearLoginMethod', [], []],
  ['setPasswordState', M, 'setPasswordState', [2], [2]],
  ['setSimQuickState', M, 'setSimQuickState', [3], [3]],
  ['setSimshieldState', M, 'setSimshieldState', [4], [4]],
  ['setCertState', M, 'setCertState', [5], [5]],
  ['setQrcodeState', M, 'setQrcodeState', [6], [6]],
  ['setMobileTokenState', M, 'setMobileTokenState', [7], [7]],
  ['setMobileTokenType', M, 'setMobileTokenType', [-8], [-8]],
  ['setMobileTokenAppId', M, 'setMobileTokenAppId', ['app-id-1'], ['app-id-1']],
  ['setMobileTokenAppId', M, 'setMobileTokenAppId', [null], ['']],
  ['setMobileTokenAppKey', M, 'setMobileTokenAppKey', ['key/ünï'], ['key/ünï']],
  ['setMobileTokenAppKey', M, 'setMobileTokenAppKey', [megabyte], [megabyte]],
  ['setQyweixinState', M, 'setQyweixinState', [1], [1]],
  ['setSimshieldWaitTime', M, 'setSimshieldWaitTime', [30], [30]],
  ['setSimshieldInterval', M, 'setSimshieldInterval', [5], [5]],
  ['setVerifyCode', M, 'setGlobalConfigVerifyCode', [12, 34], [12, 34]],
  ['setPwdResetBySms', M, 'setPwdResetBySms', [2147483647], [2147483647]],
  ['setPortalcustomCopyRightInfo', M, 'setPortalcustomCopyRightInfo', ['© 2026 版权'], ['© 2026 版权']],
  ['setPortalcustomCopyRightInfo', M, 'setPortalcustomCopyRightInfo', [Buffer.from([0x61, 0xff, 0xfe, 0x62])],
    ['a\uFFFD\uFFFDb']],
  ['setPortalcustomCopyRightInfo', M, 'setPortalcustomCopyRightInfo', [megabyte], [megabyte]],
];

// Wrong spellings, and the right name with another manager: never called.
// Wrong spellings, and the right name with another manager: never called.
entryPointSuite('every configuration entry point', cases, [
  [M, 'setVerifyCode'],
  [M, 'setsmsmasterstate'],
  ['AuthManager', 'setCertState'],
]);
