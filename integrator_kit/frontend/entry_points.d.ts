// Made from bridge/entry_points.def by scripts/entry_point_types.js: do not
// edit. The JavaScript callbacks the engine's entry points call, one
// interface per manager, each under the exact name the libraries look up; and
// each entry point's arguments, for the engine stand-in's call(). A callback
// name spelt otherwise, or a parameter of the wrong type, does not compile.
//
// Callbacks are declared as function-typed properties, not methods, so that
// `--strict` checks their parameters exactly (methods would be bivariant).
// Every callback runs on the JS thread that registered it; its result is
// ignored.

/** VpnManger: the VPN configuration (libzanto_tunnel). */
export interface VpnMangerCallbacks {
  /** Called by the entry point createVPN. */
  createVpn: () => void;
  addAddress: (address: string, prefixLength: number) => void;
  addRoute: (address: string, prefixLength: number) => void;
  addRouteByRange: (start: string, end: string, flag: boolean) => void;
  addExcludeRouteByRange: (start: string, end: string, flag: boolean) => void;
  addDnsAddress: (address: string) => void;
  setMtu: (mtu: number) => void;
  /** Called by the entry point reStartVpn. */
  restartVpn: () => void;
}

/** Tunnel: the tunnel's status (libzanto_tunnel). */
export interface TunnelCallbacks {
  tunnelUpdateStatus: (tunnelName: string, status: number, value: number) => void;
  tunnelConnectFinish: () => void;
}

/** ConfigManager: the portal's configuration (libzanto_config). */
export interface ConfigManagerCallbacks {
  setSMSMasterState: (state: number) => void;
  setSimQuickAntiphishing: (state: number) => void;
  setPasswordState: (state: number) => void;
  setSimQuickState: (state: number) => void;
  setSimshieldState: (state: number) => void;
  setCertState: (state: number) => void;
  setQrcodeState: (state: number) => void;
  setMobileTokenState: (state: number) => void;
  setMobileTokenType: (type: number) => void;
  setQyweixinState: (state: number) => void;
  setSimshieldWaitTime: (waitTime: number) => void;
  setSimshieldInterval: (interval: number) => void;
  setPwdResetBySms: (state: number) => void;
  setSimQuickPwdChangeUrl: (url: string) => void;
  setMobileTokenAppId: (appId: string) => void;
  setMobileTokenAppKey: (appKey: string) => void;
  setPortalcustomCopyRightInfo: (info: string) => void;
  setDefaultLoginMethod: () => void;
  clearLoginMethod: () => void;
  /** Called by the entry point setVerifyCode. */
  setGlobalConfigVerifyCode: (first: number, second: number) => void;
}

/** AuthManager: authentication (libzanto_auth). */
export interface AuthManagerCallbacks {
  /** Called by the entry point notifyAuthResponse. `value` is a 64-bit integer: beyond 2^53 it arrives rounded to the nearest double. */
  authResponseParse: (code: number, value: number, first: string, second: string) => void;
  localStateCodeParse: (code: number) => void;
  /** Called by the entry point updateStateFromControllerToJs. */
  updateStateFromController: (state: number, detail: string) => void;
}

/** UserManager: the user (libzanto_user). */
export interface UserManagerCallbacks {
  /** Called by the entry point userNotifyGetSsoTicket. */
  notifyGetSsoTicket: (first: string, second: string, value: number) => void;
  /** Called by the entry point notify_user_state. */
  notifyUserState: (state: number) => void;
  syncIntergationToTop: (data: string) => void;
}

/** SpaManager: the SPA seed (libzanto_spa). */
export interface SpaManagerCallbacks {
  updateRequestSeed: (seed: string) => void;
}

/** The managers whose callbacks the engine's entry points call, by name. */
export interface ManagerCallbacks {
  VpnManger: VpnMangerCallbacks;
  Tunnel: TunnelCallbacks;
  ConfigManager: ConfigManagerCallbacks;
  AuthManager: AuthManagerCallbacks;
  UserManager: UserManagerCallbacks;
  SpaManager: SpaManagerCallbacks;
}

export type ManagerName = keyof ManagerCallbacks;

/**
 * Each entry point's arguments, as the engine stand-in's call() takes them:
 * a text may be null (the engine's null pointer), a long a bigint.
 */
export interface EntryPointArguments {
  createVPN: [];
  addAddress: [address: string | null, prefixLength: number];
  addRoute: [address: string | null, prefixLength: number];
  addRouteByRange: [start: string | null, end: string | null, flag: boolean];
  addExcludeRouteByRange: [start: string | null, end: string | null, flag: boolean];
  addDnsAddress: [address: string | null];
  setMtu: [mtu: number];
  reStartVpn: [];
  tunnelUpdateStatus: [tunnelName: string | null, status: number, value: number];
  tunnelConnectFinish: [];
  setSMSMasterState: [state: number];
  setSimQuickAntiphishing: [state: number];
  setPasswordState: [state: number];
  setSimQuickState: [state: number];
  setSimshieldState: [state: number];
  setCertState: [state: number];
  setQrcodeState: [state: number];
  setMobileTokenState: [state: number];
  setMobileTokenType: [type: number];
  setQyweixinState: [state: number];
  setSimshieldWaitTime: [waitTime: number];
  setSimshieldInterval: [interval: number];
  setPwdResetBySms: [state: number];
  setSimQuickPwdChangeUrl: [url: string | null];
  setMobileTokenAppId: [appId: string | null];
  setMobileTokenAppKey: [appKey: string | null];
  setPortalcustomCopyRightInfo: [info: string | null];
  setDefaultLoginMethod: [];
  clearLoginMethod: [];
  setVerifyCode: [first: number, second: number];
  notifyAuthResponse: [code: number, value: number | bigint, first: string | null, second: string | null];
  localStateCodeParse: [code: number];
  updateStateFromControllerToJs: [state: number, detail: string | null];
  userNotifyGetSsoTicket: [first: string | null, second: string | null, value: number];
  notify_user_state: [state: number];
  syncIntergationToTop: [data: string | null];
  updateRequestSeed: [seed: string | null];
}

export type EntryPointName = keyof EntryPointArguments;
