// An engine thread is never stuck on a JS thread that does not answer:
// a busy JS thread makes the call wait for it without its engine thread,
// a torn-down env drops it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runNode, traceRecordingInto, scaledTiming } = require('./harness');
const { parseSystrace, pairSpans } = require('../../demo/systrace');

test('a JS thread busy past the wait limit: the engine thread returns, the call arrives later', () => {
  // On the scaled timing (harness.js).
  const T = scaledTiming();
  const result = runNode(`
    h.useScaledTiming();
    h.host.hilogCapture();
    h.host.hilogEcho(false);
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    h.host.engineRun([[['testManagerInt', 1]]]).then(([[r]]) => {
      const callsWhenBack = f.calls.length;
      h.waitFor(() => f.calls.length === 1).then(() => console.log(JSON.stringify({ ms: r.end - r.start,
        callsWhenBack, back, calls: f.calls.map((c) => c.args), lines: h.takeLines().map((l) => l.text) })));
    });
    // The JS thread never returns to its loop until the engine thread is back.
    const back = h.busyUntil(() => h.host.engineCallsEnded() >= 1, ${10 * T.waitMs});
  `);
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  assert.ok(got.back, 'the engine thread was back while the JS thread answered nothing');
  assert.deepEqual(got.lines, [T.handedOffLine('testManagerInt', 1)]);
  assert.deepEqual(got.calls, [[1]]);
  assert.ok(got.ms >= T.handedOffAfterMs && got.ms < T.heldAtMostMs, `held ${got.ms} ms`);
});

test('calls for a worker env that was torn down are logged and dropped', () => {
  const result = runNode(`
    const { Worker } = require('node:worker_threads');
    h.host.hilogCapture();
    h.host.hilogEcho(false);
    const worker = new Worker(\`
      const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
      h.host.register('TestManager', 'testManagerTextInt', () => {});
    \`, { eval: true });
    worker.on('exit', async () => {
      const [[r]] = await h.host.engineRun([[['testManagerTextInt', 'after teardown', 1]]]);
      console.log(JSON.stringify({ ms: r.end - r.start, lines: h.takeLines().map((l) => l.text) }));
    });
  `);
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  assert.deepEqual(got.lines, ['错误: JS线程不可用, 调用已丢弃: testManagerTextInt']);
  assert.ok(got.ms < 50, `held ${got.ms} ms`);
});

test('the direct form uses only records of the calling thread\'s live env, silently', async (t) => {
  // [what, what the worker does after registering, when the main thread calls]
  const cases = [
    ['a worker env that was torn down', '', "worker.on('exit', callDirect)"],
    ['a live worker env (another thread)', 'setInterval(() => {}, 1000);',
      "worker.once('message', () => { callDirect(); worker.terminate(); })"],
  ];
  for (const [what, workerTail, trigger] of cases) {
    await t.test(what, () => {
      const result = runNode(`
        const { Worker } = require('node:worker_threads');
        h.host.hilogCapture();
        h.host.hilogEcho(false);
        const worker = new Worker(\`
          const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
          h.host.register('VpnManger', 'setMtu', () => { throw new Error('called on the worker'); });
          require('node:worker_threads').parentPort.postMessage('registered');
          ${workerTail}
        \`, { eval: true });
        function callDirect() {
          h.host.setMainThreadId('VpnManger', h.host.jsThreadId());
          h.host.callOnJsThread(['setMtu', 1400]);
          console.log(JSON.stringify({ lines: h.takeLines().map((l) => l.text) }));
        }
        ${trigger};
      `);
      assert.equal(result.signal, null, `killed by ${result.signal}\n${result.stderr}`);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(JSON.parse(result.stdout).lines, []);
    });
  }
});

// The direct form remembers, per thread, that a record may be called there.
// The env's own cleanup hook closes its runner; hooks added before the
// first registration run after it, on the same thread: one calls the entry
// point directly, and the remembered answer must not outlive the runner.
// Seen in the trace: the direct form's span begins only past its check. A
// second hook's thread-safe call (VpnManger has no JS thread set) leaves a
// drop mark, which shows that the hooks did run.
test('a record of a torn-down env is refused in the direct form, even right after it was called', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-gone-'));
  try {
    const file = path.join(dir, 'teardown.trace');
    const result = runNode(`
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`
        const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
        h.host.callAtEnvCleanup(['testManagerText', 'at teardown']);
        h.host.callAtEnvCleanup(['setMtu', 1400]);
        h.host.register('TestManager', 'testManagerText', (text) => console.log(text));
        h.host.register('VpnManger', 'setMtu', () => {});
        h.host.setMainThreadId('TestManager', h.host.jsThreadId());
        h.host.callOnJsThread(['testManagerText', 'live']);
      \`, { eval: true, stdout: false });
      worker.on('exit', () => console.log(JSON.stringify({ flushed: h.host.traceFlush() })));
    `, { env: traceRecordingInto(file) });
    assert.equal(result.signal, null, `killed by ${result.signal}\n${result.stderr}`);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout.trim().split('\n').pop()), { flushed: true });
    const { spans, problems } = pairSpans(parseSystrace(fs.readFileSync(file, 'utf8')));
    assert.deepEqual(problems, []);
    const named = (name) => spans.filter((s) => s.name === name).length;
    assert.equal(named('zanto dropped setMtu: no JS thread'), 1, 'the hooks ran at teardown');
    assert.equal(named('zanto direct testManagerText'), 1, 'only the live call');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A callback may end its own worker (process.exit() in it). The engine
// stops the env with an exception left pending, which some engines cancel
// when it is cleared (Deno: the worker then runs on, at a full core): the
// bridge must leave it, run no later callback there and free every call.
test('a worker that exits in a callback stops there: no later callback, no code after it, every call freed', async (t) => {
  // [form, what the worker runs once its callbacks are registered (`seen`: [callbacks run, statements run
  // after a direct call]), what the main thread does on the worker's message, the HiLog lines expected,
  // the callback's body after it counts itself]
  const exits = 'process.exit(0);';
  // It throws, and exits while the bridge reads what it threw (a getter): the stop is left as well.
  const exitsWhileDescribed = "throw { get name() { process.exit(0); return 'n'; }, message: 'm' };";
  // Whichever of the calls queued at once runs first.
  const threw = '错误: JS回调抛出异常: <callback>: ';
  const threeQueued = "parentPort.postMessage('registered'); const until = Date.now() + 300; while (Date.now() < until);";
  const threeCalls = "h.host.engineRun([[['testManagerInt', 1]], [['testManagerText', 't']], [['testManagerIntInt', 1, 2]]])";
  const twoDirect = `h.host.setMainThreadId('TestManager', h.host.jsThreadId());
       h.host.callOnJsThread(['testManagerInt', 1]); Atomics.add(seen, 1, 1);
       h.host.callOnJsThread(['testManagerText', 't']); Atomics.add(seen, 1, 1);`;
  const cases = [
    ['thread-safe form, a getter of what the callback threw exits', threeQueued, threeCalls,
      ['JS函数调用失败, status=10', threw], exitsWhileDescribed],
    ['direct form, a getter of what the callback threw exits', twoDirect, '', [threw], exitsWhileDescribed],
    // Three calls on three signatures reach the worker's JS thread while it is busy, so that they are
    // queued to JavaScript at once: the first callback exits, the other two never run.
    ['thread-safe form, three calls queued at once',
      "parentPort.postMessage('registered'); const until = Date.now() + 300; while (Date.now() < until);",
      "h.host.engineRun([[['testManagerInt', 1]], [['testManagerText', 't']], [['testManagerIntInt', 1, 2]]])",
      ['JS环境在回调中停止, status=10'], exits],
    ['direct form, two calls in a row', twoDirect, '', [], exits],
  ];
  for (const [form, inWorker, onMessage, lines, body] of cases) {
    await t.test(form, () => {
      const result = runNode(`
        h.host.hilogCapture();
        h.host.hilogEcho(false);
        const { Worker } = require('node:worker_threads');
        const seen = new Int32Array(new SharedArrayBuffer(8));
        const worker = new Worker(\`
          const { workerData, parentPort } = require('node:worker_threads');
          const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
          const seen = new Int32Array(workerData);
          for (const name of ['testManagerInt', 'testManagerText', 'testManagerIntInt']) {
            h.host.register('TestManager', name, () => { Atomics.add(seen, 0, 1); ${body} });
          }
          setInterval(() => {}, 1000);  // only process.exit() ends this worker
          ${inWorker}
        \`, { eval: true, workerData: seen.buffer });
        worker.once('message', () => { ${onMessage}; });
        const report = (exited) => console.log(JSON.stringify({ exited, callbacks: seen[0], afterDirectCall: seen[1],
          live: h.host.liveCallContexts(), lines: h.takeLines().map((l) => l.text) }));
        const giveUp = setTimeout(() => { report(false); process.exit(0); }, 8000);
        worker.once('exit', () => { clearTimeout(giveUp); setTimeout(() => report(true), 300); });
      `, { timeoutMs: 30000 });
      assert.equal(result.signal, null, `killed by ${result.signal}\n${result.stderr}`);
      assert.equal(result.status, 0, result.stderr);
      const got = JSON.parse(result.stdout.trim().split('\n').pop());
      got.lines = got.lines.map((line) => line.replace(/: testManager\w+: /, ': <callback>: '));
      assert.deepEqual(got, { exited: true, callbacks: 1, afterDirectCall: 0, live: 0, lines });
    });
  }
});
