// Shared helpers for the Node-hosted tests: loads the host addon and
// records what JavaScript callbacks receive.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const addons = require('../../roles/load_addon');

const { host, buildDir } = addons;

// The Node-API engine running the tests: 'node', 'bun' or 'deno'.
const ENGINE = globalThis.Bun ? 'bun' : globalThis.Deno ? 'deno' : 'node';

// The node a test starts again: this one, or under the emulator its launcher
// (<build>/bin/node), as the kernel here runs no aarch64 program by itself.
const NODE = process.env.ZANTO_NODE_LAUNCHER || process.execPath;
// aarch64 code under the emulator: right, but several times slower than on
// the device, so a check of how fast something happens cannot hold.
const EMULATED = Boolean(process.env.ZANTO_NODE_LAUNCHER);

// Test options for a check that cannot hold under the emulator: skipped
// there, with its reason.
function notEmulated(reason) {
  return EMULATED ? { skip: `not under the emulator: ${reason}` } : {};
}

// For a test some of whose checks tell behaviours apart by milliseconds:
// under the emulator the test is reported skipped with `reason`, and `check`
// does not run; its other checks still do.
function timedCheck(t, reason, check) {
  if (EMULATED) t.skip(`not under the emulator: ${reason}`);
  else check();
}

// A bound on wall time for whole processes and waits for an outcome,
// stretched under the emulator: node alone takes 1-3 s there to start and end
// (50 ms on the host), and everything runs several times slower. It still
// tells an end from a hang. Bounds that tell one behaviour from another by
// milliseconds are not stretched: their checks skip there (notEmulated).
const EMULATION_SLOWDOWN = 10;
function stretched(ms) {
  return EMULATED ? ms * EMULATION_SLOWDOWN : ms;
}

// Every node the tests start treats an exception a native callback leaves
// pending as uncaught, as other Node-API engines do; they take no such flag.
const NODE_FLAGS = ENGINE === 'node' ? ['--force-node-api-uncaught-exceptions-policy=true'] : [];

// Test options for a check that only some engines can make: skipped, with
// its reason, under the others. `engines`: a list of ENGINE values.
function onlyOn(engines, reason) {
  return engines.includes(ENGINE) ? {} : { skip: `${engines.join(' and ')} only: ${reason}` };
}

// A full garbage collection in whichever engine runs the tests. Deno is
// started with --expose-gc; Node gets the same through V8's flags.
function collectGarbage() {
  if (ENGINE === 'bun') return globalThis.Bun.gc(true);
  if (typeof globalThis.gc !== 'function') {
    require('node:v8').setFlagsFromString('--expose-gc');
    globalThis.gc = require('node:vm').runInNewContext('gc');
  }
  return globalThis.gc();
}

// HiLog levels.
const LOG = { DEBUG: 3, INFO: 4, WARN: 5, ERROR: 6, FATAL: 7 };

// The thread-safe calls' timing (zanto::CallTiming): the wait limit (the
// lock and the JS thread together, then the call is handed off) and the
// hold after queueing. SHIPPED is what every process runs with; SCALED, a
// tenth of each, what most tests run with (host.scaleCallTiming), so that
// what they check takes a tenth of the time. The pauses between validation
// attempts (1 ms, 5 ms) are never scaled.
const SHIPPED_TIMING = Object.freeze({ waitMs: 5000, holdMs: 100 });
const SCALED_TIMING = Object.freeze({ waitMs: 500, holdMs: 10 });
// How late a loaded 2-core machine (a busy JS thread, other test processes,
// a CPU hog) may run a thread that is ready: an engine thread starting its
// call, or waking at its deadline; threads whose time runs out together
// take turns on their signature's lock to record their hand-offs, each
// LATE_PER_THREAD_MS more. Not scaled: scheduling does not get faster when
// the bounds shrink.
const LATE_MS = 400;
const LATE_PER_THREAD_MS = 0.5;

// The numbers a test derives from one timing.
function timingOf({ waitMs, holdMs }) {
  return Object.freeze({
    waitMs,
    holdMs,
    // An engine thread is back within its wait limit and the hold, late by at most LATE_MS.
    heldAtMostMs: waitMs + holdMs + LATE_MS,
    // The same for one of `threads` whose time runs out together.
    heldAtMostAmongMs: (threads) => waitMs + holdMs + LATE_MS + threads * LATE_PER_THREAD_MS,
    // A call handed off held its engine thread the whole wait limit (less a clock's rounding).
    handedOffAfterMs: waitMs * 0.98,
    // A JS-thread stall that outlasts `waits` wait limits of calls made as it
    // begins by as long as a thread may be held: room for those calls to
    // start late, and a thread held through it fails heldAtMostMs.
    stallMs: (waits = 1) => waits * waitMs + holdMs + LATE_MS,
    // The hand-off warning, as HiLog has it.
    handedOffLine: (callback, pending) =>
      `警告: JS线程${waitMs}毫秒内未响应, 调用已移交JS线程, 稍后送达: ${callback}, 待送达=${pending}`,
    HANDED_OFF: new RegExp(`^警告: JS线程${waitMs}毫秒内未响应, 调用已移交JS线程, 稍后送达: (\\w+), 待送达=(\\d+)$`),
  });
}

// The timing in force in this process: shipped until useScaledTiming().
let timingInForce = timingOf(SHIPPED_TIMING);

// The numbers of the scaled timing (`changes` to its values, if any) without
// applying it: for a test that builds a child's script around them.
const scaledTiming = (changes = {}) => timingOf({ ...SCALED_TIMING, ...changes });
const shippedTiming = () => timingOf(SHIPPED_TIMING);
const callTiming = () => timingInForce;

// Scales this process's thread-safe calls down to scaledTiming(changes) and
// returns its numbers. Once per process, before any thread-safe call: it
// throws when the process no longer has the shipped timing. The host addon
// writes its own copy of the timing, which the libraries read only when it
// was the first module to load them: after the front end's module they
// read that one's (or their own), and the scaling would not reach them.
function useScaledTiming(changes = {}) {
  const timing = scaledTiming(changes);
  if (addons.loadOrder[0] !== 'zanto_host') {
    throw new Error(`the host addon must load the libraries first to scale their timing (loaded: ${addons.loadOrder})`);
  }
  const [waitMs, holdMs] = host.scaleCallTiming(timing.waitMs, timing.holdMs);
  if (waitMs !== SHIPPED_TIMING.waitMs || holdMs !== SHIPPED_TIMING.holdMs) {
    throw new Error(`the call timing was ${waitMs}/${holdMs} ms already, not the shipped one`);
  }
  timingInForce = timing;
  return timing;
}

// Keeps this JS thread busy, answering no call, until `done()` holds or
// `limitMs` passed; returns done(). With host.engineCallsBegun() and
// host.engineCallsEnded() (counted from the process's start): a stall timed
// from an engine call's start, or one that lasts until the engine threads
// are back without the JS thread, however late a loaded machine runs them.
function busyUntil(done, limitMs) {
  const until = Date.now() + limitMs;
  while (!done()) {
    if (Date.now() > until) return false;
  }
  return true;
}

// A recording callback: every call's arguments, `this` and arrival time.
function recorder() {
  const calls = [];
  function callback(...args) {
    calls.push({ args, self: this, at: host.nowMs() });
  }
  callback.calls = calls;
  return callback;
}

// Resolves once `predicate()` holds; rejects after `timeoutMs`.
function waitFor(predicate, timeoutMs = stretched(5000)) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    (function poll() {
      if (predicate()) return resolve();
      if (Date.now() > deadline) return reject(new Error('timed out waiting'));
      setTimeout(poll, 2);
    })();
  });
}

// Lines HiLog printed since the last call, limited to one tag.
function takeLines(tag = 'JsFunction') {
  return host.hilogTake().filter((line) => line.tag === tag);
}

// The dispatcher's tests: the HiLog lines captured (not echoed) and the
// dispatcher's JS thread set to this one. Returns vornLines(), the
// dispatcher's "VornNapi" lines since the last take, and texts(lines).
function watchDispatcher() {
  host.hilogEcho(false);
  host.hilogCapture();
  host.vornInit();
  // The worker says it started whenever its thread first runs: waited for
  // here, so it never lands among the lines a test takes (a worker started
  // earlier in this process says nothing, hence the bound).
  const until = Date.now() + stretched(2000);
  while (Date.now() < until && !host.hilogTake().some((l) => l.text === 'VornNapi: 工作线程启动'));
  return {
    vornLines: () => host.hilogTake().filter((l) => l.tag === 'VornNapi' && l.domain === 0xD000000),
    texts: (lines) => lines.map((l) => l.text),
  };
}

// Runs `script` (JS source) in a fresh node process with the harness
// available as `h`, and returns {status, signal, stdout, stderr, ms}. The
// child's stderr goes to a file, not a pipe: node makes a pipe non-blocking,
// and a sanitizer report written while the process exits could be lost.
function runNode(script, { env = {}, timeoutMs = stretched(20000) } = {}) {
  const prelude = `const h = require(${JSON.stringify(__filename)});\n`;
  const errorDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-run-'));
  const errorPath = path.join(errorDir, 'stderr');
  const errorFd = fs.openSync(errorPath, 'w');
  const started = Date.now();
  let result;
  try {
    result = spawnSync(NODE, [...NODE_FLAGS, '-e', prelude + script], {
      env: { ...process.env, ...env },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', errorFd],
      timeout: timeoutMs,
    });
  } finally {
    fs.closeSync(errorFd);
  }
  const stderr = fs.readFileSync(errorPath, 'utf8');
  fs.rmSync(errorDir, { recursive: true, force: true });
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr, ms: Date.now() - started };
}

// Runs `body` (JS source, with the harness as `h` and HiLog captured) in a
// fresh process whose Node-API readers, as libVornNapi, libzanto_napi and
// the addon see them, are lenient (they read a value of another type as
// some engines do); returns what `body` printed as JSON.
function underLenientReaders(body) {
  const audit = path.join(buildDir, 'lib', 'libnapi_fault_audit.so');
  const result = runNode(`h.host.hilogEcho(false); h.host.hilogCapture();\n${body}`, {
    env: { LD_AUDIT: audit, ZANTO_FAULT_FROM: 'libVornNapi:libzanto_napi:zanto_host', ZANTO_NAPI_LENIENT: '1' },
  });
  if (result.status !== 0) throw new Error(`exit ${result.status}: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

// A child's environment that preloads the host's trace library, after what
// is preloaded already (a sanitizer's runtime must come first), recording
// into \`file\`.
function traceRecordingInto(file) {
  const traceLibrary = path.join(buildDir, 'lib', 'libhitrace_ndk.z.so');
  return { LD_PRELOAD: [process.env.LD_PRELOAD, traceLibrary].filter(Boolean).join(':'), ZANTO_HITRACE_OUT: file };
}

module.exports = {
  host, LOG, recorder, waitFor, takeLines, watchDispatcher, runNode, underLenientReaders, buildDir, NODE_FLAGS, ENGINE,
  onlyOn, notEmulated, timedCheck, stretched, EMULATED, NODE, collectGarbage, traceRecordingInto, scaledTiming, shippedTiming, useScaledTiming, callTiming,
  busyUntil,
};
