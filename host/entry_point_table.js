// Every entry point of the five entry-point libraries with its manager,
// callback name, parameter types and the C++ argument signature of its call
// form (calls of one signature share a lock), for the demo and the tests that
// call all of them.
'use strict';

const T = 'text', I = 'int', L = 'long', B = 'bool';
// A row's signature is its types joined, unless given: texts copied into a
// std::string ('string') or passed as char* ('char*') form signatures of their own.
const ENTRY_POINTS = [
  ['createVPN', 'VpnManger', 'createVpn', []],
  ['addAddress', 'VpnManger', 'addAddress', [T, I]],
  ['addRoute', 'VpnManger', 'addRoute', [T, I]],
  ['addRouteByRange', 'VpnManger', 'addRouteByRange', [T, T, B]],
  ['addExcludeRouteByRange', 'VpnManger', 'addExcludeRouteByRange', [T, T, B]],
  ['addDnsAddress', 'VpnManger', 'addDnsAddress', [T]],
  ['setMtu', 'VpnManger', 'setMtu', [I]],
  ['reStartVpn', 'VpnManger', 'restartVpn', []],
  ['tunnelUpdateStatus', 'Tunnel', 'tunnelUpdateStatus', [T, I, I]],
  ['tunnelConnectFinish', 'Tunnel', 'tunnelConnectFinish', []],
  ...['setSMSMasterState', 'setSimQuickAntiphishing', 'setPasswordState', 'setSimQuickState', 'setSimshieldState',
    'setCertState', 'setQrcodeState', 'setMobileTokenState', 'setMobileTokenType', 'setQyweixinState',
    'setSimshieldWaitTime', 'setSimshieldInterval', 'setPwdResetBySms'].map((name) => [name, 'ConfigManager', name, [I]]),
  ...['setSimQuickPwdChangeUrl', 'setMobileTokenAppId', 'setMobileTokenAppKey', 'setPortalcustomCopyRightInfo']
    .map((name) => [name, 'ConfigManager', name, [T], /^setMobileTokenApp(Id|Key)$/.test(name) ? 'string' : T]),
  ['setDefaultLoginMethod', 'ConfigManager', 'setDefaultLoginMethod', []],
  ['clearLoginMethod', 'ConfigManager', 'clearLoginMethod', []],
  ['setVerifyCode', 'ConfigManager', 'setGlobalConfigVerifyCode', [I, I]],
  ['notifyAuthResponse', 'AuthManager', 'authResponseParse', [I, L, T, T]],
  ['localStateCodeParse', 'AuthManager', 'localStateCodeParse', [I]],
  ['updateStateFromControllerToJs', 'AuthManager', 'updateStateFromController', [I, T]],
  ['userNotifyGetSsoTicket', 'UserManager', 'notifyGetSsoTicket', [T, T, I]],
  ['notify_user_state', 'UserManager', 'notifyUserState', [I]],
  ['syncIntergationToTop', 'UserManager', 'syncIntergationToTop', [T]],
  ['updateRequestSeed', 'SpaManager', 'updateRequestSeed', [T], 'char*'],
].map(([entry, manager, callbackName, types, signature = types.join(',')]) =>
  [entry, manager, callbackName, types, signature]);

const MANAGERS = [...new Set(ENTRY_POINTS.map((e) => e[1]))];

// The library that holds each manager.
const LIBRARY_OF = { VpnManger: 'tunnel', Tunnel: 'tunnel', ConfigManager: 'config', AuthManager: 'auth',
  UserManager: 'user', SpaManager: 'spa' };

// The argument signature of an entry point's call form.
function signatureOf(entry) {
  return ENTRY_POINTS.find((e) => e[0] === entry)[4];
}

module.exports = { ENTRY_POINTS, MANAGERS, LIBRARY_OF, signatureOf };
