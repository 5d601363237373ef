// Engine threads and the JS thread stay live: a thread-safe call holds its
// caller at most about 5 s (+ the 100 ms hold) from the moment it was made
// (then it is handed off),
// however many threads wait and however often validation retries; the JS
// thread waiting for a signature's lock keeps running its queued work and
// waits for the current holder only; the runner never keeps the JS thread
// from its event loop.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, onlyOn } = require('./harness');

const handedOff = (pending) => `警告: JS线程5000毫秒内未响应, 调用已移交JS线程, 稍后送达: testManagerInt, 待送达=${pending}`;
const notAFunction = (attempt) => `警告: 回调函数类型为6而不是函数, 重试次数=${attempt}`;
const GAVE_UP = '错误: 回调函数类型无效, 最终type=6';

// Runs `script` in a fresh node with HiLog captured; the script prints one
// JSON line, which is returned parsed.
function run(script, timeoutMs = 30000) {
  const result = runNode(`h.host.hilogCapture(); h.host.hilogEcho(false);\n${script}`, { timeoutMs });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// Busy-waits the JS thread: it never returns to its event loop meanwhile.
const busy = 'function busy(ms) { const until = Date.now() + ms; while (Date.now() < until); }';

test('the 5 s limit counts per call, from the moment it was made', async (t) => {
  const cases = [
    // [what, script making engine calls on a busy JS thread, expected JsFunction lines, calls delivered]
    ['three engine threads queued on one signature while the JS thread is busy',
      `h.host.register('TestManager', 'testManagerInt', f);
       const running = h.host.engineRun([[['testManagerInt', 1]], [['testManagerInt', 2]], [['testManagerInt', 3]]]);
       busy(5600);
       const settled = running.then(() => h.waitFor(() => f.calls.length === 3));`,
      [handedOff(1), handedOff(2), handedOff(3)], 3],
    // When the JS thread turns to its loop, whether the pending attempt or the
    // next busy round runs first is the engine's choice (Bun varies): the
    // first answer comes after 2.2 s or 4.4 s, the hand-off at 5 s either
    // way, and the JS thread makes the remaining attempts in its next turn.
    ['validation retries on a JS thread that answers every 2.2 s',
      `h.host.register('TestManager', 'testManagerInt', {}); // not a function: every attempt retries
       const running = h.host.engineRun([[['testManagerInt', 1]]]);
       let rounds = 0;
       const settled = new Promise((resolve) => {
         (function slow() { busy(2200); if (++rounds < 4) setImmediate(slow); else setTimeout(resolve, 100); })();
       });`,
      [[notAFunction(0), notAFunction(1), handedOff(1), notAFunction(2), GAVE_UP],
        [notAFunction(0), handedOff(1), notAFunction(1), notAFunction(2), GAVE_UP]], 0],
  ];
  for (const [what, script, expected, delivered] of cases) {
    const allowed = Array.isArray(expected[0]) ? expected : [expected];
    await t.test(what, () => {
      const got = run(`${busy}
        const f = h.recorder();
        ${script}
        Promise.all([running, settled]).then(([threads]) => setTimeout(() => console.log(JSON.stringify({
          held: threads.map(([r]) => r.end - r.start), calls: f.calls.length,
          lines: h.takeLines().map((l) => l.text) })), 50));`);
      // Threads handed off at the same moment say so in either order.
      const normal = (lines) => JSON.stringify(lines.every((l) => l.startsWith('警告: JS线程')) ? [...lines].sort() : lines);
      assert.ok(allowed.some((lines) => normal(lines) === normal(got.lines)), `lines: ${JSON.stringify(got.lines)}`);
      assert.equal(got.calls, delivered);
      for (const ms of got.held) assert.ok(ms >= 4900 && ms < 5600, `an engine thread was held ${ms} ms`);
    });
  }
});

test('a JS-thread call waiting for a lock runs the JS thread\'s queued work meanwhile', () => {
  // An engine thread holds the (int) lock and waits for the JS thread; the JS
  // thread then calls another (int) entry point whose callback is missing.
  const got = run(`${busy}
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    const running = h.host.engineRun([[['testManagerInt', 1]]]);
    busy(50);
    const r = h.host.callOnJsThread(['setMtu', 1400]);
    running.then(() => setTimeout(() => console.log(JSON.stringify({
      jsHeld: r.end - r.start, calls: f.calls.map((c) => c.args), lines: h.takeLines().map((l) => l.text) })), 50));`);
  assert.ok(got.jsHeld < 1000, `the JS thread was held ${got.jsHeld} ms`);
  assert.deepEqual(got.calls, [[1]], 'the engine call was delivered');
  assert.deepEqual(got.lines, ['错误: env 或 funcRef 无效']);
});

test('a JS-thread caller waits for the current holder only, not for the backlog', () => {
  const got = run(`${busy}
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    const running = h.host.engineRun([0, 1, 2].map((t) =>
      Array.from({ length: 8 }, (_, i) => ['testManagerInt', t * 100 + i])));
    busy(30);
    const r = h.host.callOnJsThread(['testManagerInt', -1]);
    running.then(() => h.waitFor(() => f.calls.length === 25)).then(() => console.log(JSON.stringify({
      jsHeld: r.end - r.start, order: f.calls.map((c) => c.args[0]) })));`);
  assert.ok(got.jsHeld < 700, `the JS thread was held ${got.jsHeld} ms behind 24 queued calls`);
  assert.ok(got.order.indexOf(-1) <= 2, `the JS thread's call came at ${got.order.indexOf(-1)}`);
});

test('a JS-thread call waiting for a lock stops running the backlog once the lock is free', () => {
  // An engine thread takes the (int) lock and waits for the JS thread, behind
  // which 2 s of posted work is queued; the JS thread then calls an (int)
  // entry point: it runs queued work only until the holder's call is done.
  const got = run(`${busy}
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    const running = h.host.engineRun([[['testManagerInt', 1]]]);
    busy(50);
    const taken = h.host.runnerBacklog(2000, 1);
    const r = h.host.callOnJsThread(['testManagerInt', 2]);
    running.then(() => h.waitFor(() => f.calls.length === 2)).then(() => console.log(JSON.stringify({
      taken, jsHeld: r.end - r.start, calls: f.calls.map((c) => c.args[0]) })));`);
  assert.equal(got.taken, 2000);
  assert.ok(got.jsHeld < 1000, `the JS thread was held ${got.jsHeld} ms`);
  assert.deepEqual(got.calls, [1, 2]);
});

test('JS threads waiting for one lock take it in their arrival order', () => {
  // A worker's JS thread makes 40 thread-safe (int) calls back to back; the
  // main JS thread's one (int) call waits for the call in progress only.
  const got = run(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
      h.host.register('ConfigManager', 'setSMSMasterState', () => {});
      parentPort.postMessage('registered');
      parentPort.once('message', () => {
        for (let i = 0; i < 40; i++) h.host.callOnJsThread(['setSMSMasterState', i]);
        parentPort.postMessage('done');
      });
    \`, { eval: true });
    h.host.register('TestManager', 'testManagerInt', () => {});
    worker.once('message', () => {
      worker.postMessage('go');
      setTimeout(() => {
        const r = h.host.callOnJsThread(['testManagerInt', 1]);
        worker.once('message', () => { console.log(JSON.stringify({ jsHeld: r.end - r.start })); worker.terminate(); });
      }, 300);
    });`);
  assert.ok(got.jsHeld < 1000, `the main JS thread was held ${got.jsHeld} ms`);
});

test('posted work is bounded: past 10,000 waiting jobs a post is refused', () => {
  const got = run(`
    const taken = h.host.runnerBacklog(10005, 0);
    setTimeout(() => console.log(JSON.stringify({ taken, afterDrain: h.host.runnerBacklog(10, 0) })), 100);`);
  assert.deepEqual(got, { taken: 10000, afterDrain: 10 });
});

// Bun delivers a thread-safe call made during a delivery in the same
// delivery: a chain of jobs each posted by the last holds its timers there.
test('jobs posted while the runner runs wait for the next pass: timers still fire',
  onlyOn(['node', 'deno'], 'Bun runs thread-safe calls made during its delivery before its timers'), () => {
  const got = run(`
    const started = h.host.nowMs();
    h.host.runnerChain(2000);
    setTimeout(() => console.log(JSON.stringify({ firedAfter: h.host.nowMs() - started })), 100);`);
  assert.ok(got.firedAfter < 1000, `a 100 ms timer fired after ${got.firedAfter} ms`);
});
