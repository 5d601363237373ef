// The engine stand-in (integrator_kit/engine, zanto_engine.node) as an app or a
// test uses it: its table is entry_points.def's; it refuses to load before
// the libraries' first module and refuses bad calls before calling anything;
// call() runs the entry point on an engine thread of its own and resolves
// once it returned, callOnThisThread() on the JS thread.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { frontend, engine, buildDir } = require('../../roles/load_addon');
const { host, recorder, takeLines, waitFor, NODE, runNode, traceRecordingInto } = require('./harness');
const { parseSystrace, pairSpans } = require('../../demo/systrace');
const { ENTRY_POINTS } = require('../../scripts/entry_point_table');

const ENGINE_FILE = path.join(buildDir, 'lib', 'zanto_engine.node');

test('loaded before the libraries\' first module, it refuses to load, saying which to load first', (t) => {
  if (globalThis.Bun || globalThis.Deno) return t.skip('runs node as the child');
  const child = spawnSync(NODE, ['-e', `
    try { require(${JSON.stringify(ENGINE_FILE)}); console.log('loaded'); }
    catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`], { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  const { code, message } = JSON.parse(child.stdout);
  assert.equal(code, 'ERR_ZANTO_LOAD_ORDER');
  assert.match(message, /^zanto_engine\.node loaded the bridge libraries itself: load the front end's module \(zanto_frontend\.node\), which lists them as NEEDED, before this one/);
});

test('entryPoints() lists entry_points.def\'s rows: name, manager, callback, parameter kinds', () => {
  assert.deepEqual(engine.entryPoints(),
    ENTRY_POINTS.map(([name, manager, callback, parameters]) => ({ name, manager, callback, parameters })));
});

test('a bad call throws a TypeError naming the problem, and calls nothing', () => {
  const setMtu = recorder();
  frontend.registerCallbacks('VpnManger', { setMtu });
  const cases = [
    // [arguments, code, message]
    [[], 'ERR_ZANTO_INVALID_ARG', '(entryPoint, ...args): entryPoint must be a string'],
    [[42], 'ERR_ZANTO_INVALID_ARG', '(entryPoint, ...args): entryPoint must be a string'],
    [['setMTU', 1], 'ERR_ZANTO_UNKNOWN_ENTRY_POINT', 'unknown entry point "setMTU" (entryPoints() lists them)'],
    [['restartVpn'], 'ERR_ZANTO_UNKNOWN_ENTRY_POINT',
      'unknown entry point "restartVpn": "restartVpn" is VpnManger\'s callback, called by the entry point reStartVpn ' +
      '(entryPoints() lists them)'],
    [['setMtu'], 'ERR_ZANTO_INVALID_ARG', 'setMtu takes 1 argument (int), got 0'],
    [['addAddress', '10.0.0.1', 24, 1], 'ERR_ZANTO_INVALID_ARG', 'addAddress takes 2 arguments (text, int), got 3'],
    [['setMtu', '1400'], 'ERR_ZANTO_INVALID_ARG', 'setMtu(int): argument 1 (int) must be a whole number'],
    [['setMtu', 1.5], 'ERR_ZANTO_INVALID_ARG', 'setMtu(int): argument 1 (int) must be a whole number'],
    [['setMtu', 2 ** 31], 'ERR_ZANTO_INVALID_ARG', 'setMtu(int): argument 1 (int) must fit in 32 bits'],
    [['addAddress', 10, 24], 'ERR_ZANTO_INVALID_ARG', 'addAddress(text, int): argument 1 (text) must be a string'],
    // A C text ends at its first NUL: the rest would be lost without a word.
    [['addDnsAddress', '10.0.0.1\u0000x'], 'ERR_ZANTO_INVALID_ARG',
      'addDnsAddress(text): argument 1 (text) must not hold a NUL character (a C text ends at it)'],
    [['addRouteByRange', 'a', 'b', 1], 'ERR_ZANTO_INVALID_ARG',
      'addRouteByRange(text, text, bool): argument 3 (bool) must be a boolean'],
    [['notifyAuthResponse', 1, 2 ** 60, 'a', 'b'], 'ERR_ZANTO_INVALID_ARG',
      'notifyAuthResponse(int, long, text, text): argument 2 (long) must be a bigint beyond 2^53'],
    [['notifyAuthResponse', 1, 2n ** 64n, 'a', 'b'], 'ERR_ZANTO_INVALID_ARG',
      'notifyAuthResponse(int, long, text, text): argument 2 (long) must fit in 64 bits'],
  ];
  for (const [args, code, message] of cases) {
    for (const form of ['call', 'callOnThisThread']) {
      const expected = message.startsWith('(') ? `${form}${message}` : message;
      assert.throws(() => engine[form](...args), { name: 'TypeError', code, message: expected },
        `${form}(${args.map(String).join(', ')})`);
    }
  }
  assert.equal(setMtu.calls.length, 0, 'no entry point was called');
});

test('call() runs the entry point on an engine thread and resolves once it returned; ' +
  'callOnThisThread() runs it on the JS thread', async () => {
  const status = recorder();
  const auth = recorder();
  frontend.registerCallbacks('Tunnel', { tunnelUpdateStatus: status });
  frontend.registerCallbacks('AuthManager', { authResponseParse: auth });
  frontend.useThisThreadAsJsThread();
  host.hilogEcho(false);
  host.hilogCapture();
  takeLines('quenra_log');

  // setMtu notes, before its callback, which thread called it.
  const pending = engine.call('setMtu', 1400);
  assert.ok(pending instanceof Promise);
  assert.equal(await pending, undefined);
  assert.deepEqual(takeLines('quenra_log').map((l) => l.text), ['VPNManger 子线程 setMtu'], 'an engine thread called it');
  engine.callOnThisThread('setMtu', 1500);
  assert.deepEqual(takeLines('quenra_log').map((l) => l.text), ['VPNManger 主线程 setMtu'], 'the JS thread called it');

  // Texts as UTF-8, a long beyond 2^53 as a bigint (JavaScript gets the nearest double).
  await engine.call('tunnelUpdateStatus', 'tün0', -3, 7);
  await engine.call('notifyAuthResponse', 200, 2n ** 60n + 1n, 'first', '');
  await waitFor(() => status.calls.length === 1 && auth.calls.length === 1);
  assert.deepEqual(status.calls[0].args, ['tün0', -3, 7]);
  assert.deepEqual(auth.calls[0].args, [200, 2 ** 60, 'first', '']);
});

test('each call() runs on an engine thread named for it: "engine 1", "engine 2", ... in the order of the calls', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-standin-'));
  try {
    const file = path.join(dir, 'calls.trace');
    const result = runNode(`
      const { engine } = require(${JSON.stringify(require.resolve('../../roles/load_addon'))});
      const got = [];
      h.host.register('VpnManger', 'setMtu', (mtu) => got.push(mtu));
      (async () => {
        for (const mtu of [1400, 1401, 1402]) await engine.call('setMtu', mtu);
        await h.waitFor(() => got.length === 3);
        h.host.traceFlush();
      })();`, { env: traceRecordingInto(file) });
    assert.equal(result.status, 0, result.stderr);
    const { spans } = pairSpans(parseSystrace(fs.readFileSync(file, 'utf8')));
    assert.deepEqual(spans.filter((s) => s.name === 'zanto thread-safe setMtu').sort((a, b) => a.start - b.start)
      .map((s) => s.thread), ['engine 1', 'engine 2', 'engine 3']);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a worker torn down while its engine threads are mid-call: the threads return quietly, the process lives on', (t) => {
  if (globalThis.Bun || globalThis.Deno) return t.skip('runs node as the child');
  // Each worker starts engine calls (each holds its thread 100 ms), then is
  // terminated before they return: the threads then finish against an env
  // that is gone, and must not reach its freed thread-safe function.
  // A child of its own: the harness loads the host addon first, whose copies
  // of the libraries' state the front end's module would not register into.
  const loader = JSON.stringify(require.resolve('../../roles/load_addon'));
  const result = spawnSync(NODE, ['-e', `
    const { Worker } = require('node:worker_threads');
    const { frontend, engine } = require(${loader});
    void frontend; void engine;  // the front end's module first, in the process
    const once = () => new Promise((resolve, reject) => {
      const worker = new Worker(\`
        const { frontend, engine } = require(${loader.replace(/"/g, '\\"')});
        frontend.registerCallbacks('VpnManger', { setMtu() {}, addDnsAddress() {}, createVpn() {} });
        frontend.useThisThreadAsJsThread();
        for (let i = 0; i < 12; ++i) {
          const [entryPoint, ...args] = [['setMtu', i], ['addDnsAddress', 'x'], ['createVPN']][i % 3];
          void engine.call(entryPoint, ...args);
        }
        require('node:worker_threads').parentPort.postMessage('calling');
      \`, { eval: true });
      worker.once('error', reject);
      worker.once('message', () => setTimeout(() => worker.terminate().then(resolve, reject), 30));
    });
    (async () => {
      for (let run = 0; run < 3; ++run) await once();
      await new Promise((resolve) => setTimeout(resolve, 300));  // the last threads return
      console.log('lived on');
    })().catch((error) => { console.log(String(error)); process.exit(1); });`], { encoding: 'utf8', timeout: 60000 });
  assert.equal(result.signal, null, result.stderr.slice(-2000));
  assert.equal(result.status, 0, result.stderr.slice(-2000));
  assert.match(result.stdout, /lived on/);
});
