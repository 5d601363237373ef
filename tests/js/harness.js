// Shared helpers for the Node-hosted tests: loads the host addon and
// records what JavaScript callbacks receive.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { host, buildDir } = require('../../host/load_addon');

// The Node-API engine running the tests: 'node', 'bun' or 'deno'.
const ENGINE = globalThis.Bun ? 'bun' : globalThis.Deno ? 'deno' : 'node';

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
function waitFor(predicate, timeoutMs = 5000) {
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
  return {
    vornLines: () => host.hilogTake().filter((l) => l.tag === 'VornNapi' && l.domain === 0xD000000),
    texts: (lines) => lines.map((l) => l.text),
  };
}

// Runs `script` (JS source) in a fresh node process with the harness
// available as `h`, and returns {status, signal, stdout, stderr, ms}. The
// child's stderr goes to a file, not a pipe: node makes a pipe non-blocking,
// and a sanitizer report written while the process exits could be lost.
function runNode(script, { env = {}, timeoutMs = 20000 } = {}) {
  const prelude = `const h = require(${JSON.stringify(__filename)});\n`;
  const errorDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-run-'));
  const errorPath = path.join(errorDir, 'stderr');
  const errorFd = fs.openSync(errorPath, 'w');
  const started = Date.now();
  let result;
  try {
    result = spawnSync(process.execPath, [...NODE_FLAGS, '-e', prelude + script], {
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
  onlyOn, collectGarbage, traceRecordingInto,
};
