// Typed declarations of the engine stand-in (zanto_engine.node): on a host,
// it plays the VPN engine for a JavaScript app or test, calling the bridge's
// entry points by name. Load it after the front end's module (if no module
// loaded the bridge libraries before it, it throws ERR_ZANTO_LOAD_ORDER), and
// register the callbacks and record the JS thread before calling.

import type { EntryPointArguments, EntryPointName } from './entry_points';

export type { EntryPointArguments, EntryPointName };

/** A C parameter's kind: text (string), int (whole number, 32 bits), long (whole number or bigint, 64 bits), bool (boolean). */
export type ParameterKind = 'text' | 'int' | 'long' | 'bool';

/** One entry point: its name, the manager and callback it reaches, its parameters. */
export interface EntryPoint {
  name: EntryPointName;
  manager: string;
  callback: string;
  parameters: ParameterKind[];
}

/**
 * JS thread. A new engine thread (named "engine 1", "engine 2", ... in the
 * order of the calls) calls the entry point with the arguments. The promise
 * resolves on the JS thread once that thread has returned: for a
 * thread-safe call, once its callback was queued and its 100 ms hold passed
 * (or the call gave up). It says nothing of when the callback ran, and a
 * busy JS thread (a slow callback among them) delays it: time a callback
 * inside the callback, not from this promise. Throws a TypeError
 * (ERR_ZANTO_UNKNOWN_ENTRY_POINT, ERR_ZANTO_INVALID_ARG), calling nothing,
 * for an unknown name or arguments that do not fit the parameters.
 */
export function call<E extends EntryPointName>(entryPoint: E, ...args: EntryPointArguments[E]): Promise<void>;

/**
 * JS thread. The JS thread itself calls the entry point (the direct form:
 * the callback runs before this returns). Throws as `call` does.
 */
export function callOnThisThread<E extends EntryPointName>(entryPoint: E, ...args: EntryPointArguments[E]): void;

/** JS thread. Every entry point it can call, in the table's order. */
export function entryPoints(): EntryPoint[];
