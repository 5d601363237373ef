// A front end that registers every callback the engine calls, one
// registerCallbacks call per manager, then makes this thread the JS thread,
// sets the log paths and reads back what the libraries hold.
//
// The callbacks' parameters carry no annotations: their types come from the
// module's declarations through registerCallbacks, so under --strict each one
// is checked where it is used (a number used as a string, or a callback name
// the manager does not call, does not compile).
import {
  Add,
  registerCallbacks,
  registered,
  setLogicDebugPath,
  setLogPath,
  setStrongswanDebugPath,
  useThisThreadAsJsThread,
} from 'zanto_frontend';
import type { Registration, RegisteredState } from 'zanto_frontend';

// What the screens show, kept up to date by the callbacks.
const vpn = {
  created: false,
  addresses: [] as string[],
  routes: [] as string[],
  dns: [] as string[],
  mtu: 0,
  restarts: 0,
};
const tunnel = { name: '', status: 0, value: 0, connected: false };
const loginOptions = new Map<string, number | string | boolean>();
const auth = { code: 0, value: 0, detail: '', localCode: 0, state: 0 };
const user = { ssoTicket: '', ssoValue: 0, state: 0, integration: '' };
let spaSeed = '';
const engineLines: string[] = [];

function cidr(address: string, prefixLength: number): string {
  return `${address.trim()}/${prefixLength.toFixed(0)}`;
}

const registrations: Registration[] = [];

registrations.push(
  registerCallbacks('VpnManger', {
    createVpn() {
      vpn.created = true;
    },
    addAddress(address, prefixLength) {
      vpn.addresses.push(cidr(address, prefixLength));
    },
    addRoute(address, prefixLength) {
      vpn.routes.push(cidr(address, prefixLength));
    },
    addRouteByRange(start, end, flag) {
      const included: boolean = flag;
      vpn.routes.push(`${start}-${end}${included ? '' : ' (off)'}`);
    },
    addExcludeRouteByRange(start, end, flag) {
      const excluded: boolean = flag;
      vpn.routes.push(`!${start.toLowerCase()}-${end.toLowerCase()}${excluded ? '' : ' (off)'}`);
    },
    addDnsAddress(address) {
      vpn.dns.push(address);
    },
    setMtu(mtu) {
      const n: number = mtu;
      vpn.mtu = Math.min(n, 65535);
    },
    restartVpn() {
      vpn.restarts += 1;
    },
  }),
);

registrations.push(
  registerCallbacks('Tunnel', {
    tunnelUpdateStatus(tunnelName, status, value) {
      const name: string = tunnelName;
      tunnel.name = name;
      tunnel.status = status | 0;
      tunnel.value = value;
    },
    tunnelConnectFinish: () => {
      tunnel.connected = true;
    },
  }),
);

registrations.push(
  registerCallbacks('ConfigManager', {
    setSMSMasterState(state) {
      loginOptions.set('smsMaster', state !== 0);
    },
    setSimQuickAntiphishing(state) {
      loginOptions.set('simQuickAntiphishing', state !== 0);
    },
    setPasswordState(state) {
      loginOptions.set('password', state !== 0);
    },
    setSimQuickState(state) {
      loginOptions.set('simQuick', state !== 0);
    },
    setSimshieldState(state) {
      loginOptions.set('simshield', state !== 0);
    },
    setCertState(state) {
      loginOptions.set('cert', state !== 0);
    },
    setQrcodeState(state) {
      loginOptions.set('qrcode', state !== 0);
    },
    setMobileTokenState(state) {
      loginOptions.set('mobileToken', state !== 0);
    },
    setMobileTokenType(type) {
      const n: number = type;
      loginOptions.set('mobileTokenType', n);
    },
    setQyweixinState(state) {
      loginOptions.set('qyweixin', state !== 0);
    },
    setSimshieldWaitTime(waitTime) {
      loginOptions.set('simshieldWaitTime', Math.max(0, waitTime));
    },
    setSimshieldInterval(interval) {
      loginOptions.set('simshieldInterval', Math.max(0, interval));
    },
    setPwdResetBySms(state) {
      loginOptions.set('pwdResetBySms', state !== 0);
    },
    setSimQuickPwdChangeUrl(url) {
      const text: string = url;
      loginOptions.set('simQuickPwdChangeUrl', text);
    },
    setMobileTokenAppId(appId) {
      loginOptions.set('mobileTokenAppId', appId.trim());
    },
    setMobileTokenAppKey(appKey) {
      loginOptions.set('mobileTokenAppKey', appKey.trim());
    },
    setPortalcustomCopyRightInfo(info) {
      loginOptions.set('copyRight', info.replace(/\s+/g, ' '));
    },
    setDefaultLoginMethod() {
      loginOptions.set('loginMethod', 'default');
    },
    clearLoginMethod() {
      loginOptions.delete('loginMethod');
    },
    setGlobalConfigVerifyCode(first, second) {
      const pair: [number, number] = [first, second];
      loginOptions.set('verifyCode', pair.join(','));
    },
  }),
);

registrations.push(
  registerCallbacks('AuthManager', {
    authResponseParse(code, value, first, second) {
      auth.code = code;
      auth.value = value;
      auth.detail = [first, second].filter((piece) => piece.length > 0).join(' ');
    },
    localStateCodeParse(code) {
      const n: number = code;
      auth.localCode = n;
    },
    updateStateFromController(state, detail) {
      auth.state = state;
      auth.detail = detail;
    },
  }),
);

registrations.push(
  registerCallbacks('UserManager', {
    notifyGetSsoTicket(first, second, value) {
      user.ssoTicket = `${first}${second}`;
      user.ssoValue = value;
    },
    notifyUserState(state) {
      user.state = state;
    },
    syncIntergationToTop(data) {
      const text: string = data;
      user.integration = text;
    },
  }),
);

registrations.push(
  registerCallbacks('SpaManager', {
    updateRequestSeed(seed) {
      spaSeed = seed.slice(0);
    },
  }),
);

// The other registries hold functions by name for code outside the
// libraries; their parameters are the front end's own to declare.
registrations.push(
  registerCallbacks('LogHelper', {
    frontEndLine(level: number, line: string) {
      engineLines.push(`${level} ${line}`);
    },
  }),
);
registrations.push(
  registerCallbacks('NapiHelper', {
    frontEndSum: (a: number, b: number): number => a + b,
  }),
);

for (const registration of registrations) {
  const kept: string[] = registration.alreadyRegistered;
  if (kept.length > 0) throw new Error(`registered before: ${kept.join(', ')}`);
}

const threadId: number = useThisThreadAsJsThread();
setLogPath('/tmp/zanto-frontend/engine.log');
setStrongswanDebugPath('/tmp/zanto-frontend/strongswan.log');
setLogicDebugPath('/tmp/zanto-frontend/logic.log');

const state: RegisteredState = registered();
const vpnNames: string[] = state.callbacks.VpnManger;
const helperNames: string[] = state.callbacks.NapiHelper;
const logThread: number = state.jsThreadIds.LogHelper;
if (state.jsThreadIds.VpnManger !== threadId || !state.dispatcherReady) {
  throw new Error('this thread is not the JS thread');
}
const logPath: string = state.logPath;
const debugPaths: string[] = [state.strongswanDebugPath, state.logicDebugPath];
const sum: number = Add(2, 3);

export const summary = {
  vpnNames,
  helperNames,
  logThread,
  logPath,
  debugPaths,
  sum,
  screens: { vpn, tunnel, loginOptions, auth, user, spaSeed: () => spaSeed, engineLines },
};
