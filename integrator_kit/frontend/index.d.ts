// Typed declarations of the reference front-end module (integrator_kit/frontend,
// built as zanto_frontend.node): its functions here, the JavaScript
// callbacks the engine's entry points call in entry_points.d.ts (made from
// the bridge's table of entry points, as the module's table of known names
// is).

import type { ManagerCallbacks, ManagerName } from './entry_points';

// The callbacks, per manager, and the entry points' arguments, made from the
// bridge's table of entry points.
export * from './entry_points';

/** The libraries' other registries: functions held by name for code outside the libraries; nothing in them calls these. */
export type NamedFunction = (...args: any[]) => unknown;
export interface NamedFunctions {
  [name: string]: NamedFunction;
}

/** Every registry registerCallbacks fills: the six managers, the log manager and NapiHelper. */
export interface Registries extends ManagerCallbacks {
  /** The log manager: registered through its registerLogFunction. */
  LogHelper: NamedFunctions;
  /** NapiHelper: registered through its registerFunction. */
  NapiHelper: NamedFunctions;
}

export type RegistryName = keyof Registries;

/** What one registerCallbacks call did. */
export interface Registration {
  /** Names stored by this call, in the object's order. */
  registered: string[];
  /** Names registered before this call: their first function stays, the one given now was not stored. */
  alreadyRegistered: string[];
}

/** Every manager whose JS thread is recorded (LogHelper records its own at each registration). */
export type ThreadedManagerName = ManagerName | 'LogHelper';

/** What the libraries hold, read back from them. */
export interface RegisteredState {
  /** Per registry, the names it holds, sorted (LogHelper: through this module or its registerLogFunction alike). */
  callbacks: { [R in RegistryName]: string[] };
  /** Per manager, its recorded JS thread (kernel thread id; 0 until set). */
  jsThreadIds: { [M in ThreadedManagerName]: number };
  /** Whether the dispatcher has a JS thread and env (initEnvironment). */
  dispatcherReady: boolean;
  /** The log file path as the log writer reads it (empty: HiLog only). */
  logPath: string;
  strongswanDebugPath: string;
  logicDebugPath: string;
}

/**
 * JS thread, before the engine starts. Registers the functions of
 * `callbacks` in `registry`, each under its property name: its own
 * properties (enumerable or not), and, for a class instance, the methods it inherits
 * up to Object.prototype (`constructor` aside; the nearest of a name wins),
 * so `registerCallbacks('VpnManger', new Vpn())` registers Vpn's methods.
 * Each is called with `this` = `callbacks`. Every one of those properties
 * must be a function the registry takes: a class's fields and helper
 * methods count too, so keep state and helpers off the object (or in
 * `#private` fields, which are not properties). Checks the whole object
 * first and registers nothing when any entry is wrong: throws a TypeError
 * for an unknown registry, an array, a callback name the manager does not
 * call (naming the nearest one, or the manager that does call it) or a
 * value that is not a function. A name already registered keeps its first
 * function (listed in `alreadyRegistered`).
 */
export function registerCallbacks<R extends RegistryName>(registry: R, callbacks: Partial<Registries[R]>): Registration;

/**
 * JS thread, after registering and before the engine starts. Records the
 * calling thread as every manager's JS thread (their `mainThreadId`: calls
 * made on it go straight to JavaScript) and as the dispatcher's
 * (`initEnvironment`). Returns the thread's kernel id. Throws
 * ERR_ZANTO_DISPATCHER, the managers set, when the dispatcher's worker
 * cannot start (a later call tries again).
 */
export function useThisThreadAsJsThread(): number;

/**
 * JS thread, before the engine logs (or while it is stopped). Sets the log
 * file path (`quenraloginfo`): at most 511 bytes of UTF-8, no NUL
 * character; a longer path throws a RangeError and is never cut. An empty
 * path sends the engine's lines to HiLog only.
 */
export function setLogPath(path: string): void;

/** Any time, JS thread. Sets the strongSwan debug log path (no NUL character). */
export function setStrongswanDebugPath(path: string): void;

/** Any time, JS thread. Sets the logic debug log path (no NUL character). */
export function setLogicDebugPath(path: string): void;

/** JS thread. What the libraries hold now. */
export function registered(): RegisteredState;

/** The libraries' own registration callbacks, as they are: (name, fn), throwing "Wrong number of arguments" or "Wrong arguments". */
export function registerLogFunction(name: string, fn: NamedFunction): void;
export function registerFunction(name: string, fn: NamedFunction): void;
/** NapiHelper's Add: a + b. */
export function Add(a: number, b: number): number;
