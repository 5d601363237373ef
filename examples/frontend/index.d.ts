// Typed declarations of the reference front-end module (examples/frontend):
// the JavaScript callbacks the engine's entry points call, one interface per
// manager, each under the exact name the libraries look up. A callback name
// spelt otherwise, or a parameter of the wrong type, does not compile.
//
// Callbacks are declared as function-typed properties, not methods, so that
// `--strict` checks their parameters exactly (methods would be bivariant).
// Every callback runs on the JS thread; its result is ignored.

/** VpnManger: the VPN configuration (libzanto_tunnel). */
export interface VpnMangerCallbacks {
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

/** ConfigManager: the configuration (libzanto_config). */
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
  /**
   * Called by the entry point notifyAuthResponse. `value` is a 64-bit
   * integer: beyond 2^53 it arrives rounded to the nearest double.
   */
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
