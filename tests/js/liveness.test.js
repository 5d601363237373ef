// Engine threads and the JS thread stay live: a thread-safe call holds its
// caller at most about its wait limit (5 s shipped, + the hold) from the
// moment it was made (then it is handed off), however many threads wait and
// however often validation retries; the JS thread waiting for a signature's
// lock keeps running its queued work and waits for the current holder only;
// the runner never keeps the JS thread from its event loop.
//
// Every child here runs on the scaled call timing (harness.js) but one: the
// three engine threads queued on one signature wait out the shipped 5 s,
// the one test of that bound at its real value.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, onlyOn, timedCheck, scaledTiming, shippedTiming } = require('./harness');

const T = scaledTiming();
const notAFunction = (attempt) => `警告: 回调函数类型为6而不是函数, 重试次数=${attempt}`;
const GAVE_UP = '错误: 回调函数类型无效, 最终type=6';

// Runs `script` in a fresh node with HiLog captured, on the scaled timing
// with `changes` (as scaledTiming(changes) gives it to the test), or on the
// shipped one; the script prints one JSON line, which is returned parsed.
function run(script, { shipped = false, changes = {}, timeoutMs = 30000 } = {}) {
  const scale = shipped ? '' : `h.useScaledTiming(${JSON.stringify(changes)});`;
  const result = runNode(`${scale} h.host.hilogCapture(); h.host.hilogEcho(false);
${script}`, { timeoutMs });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// Busy-waits the JS thread: it never returns to its event loop meanwhile.
const busy = 'function busy(ms) { const until = Date.now() + ms; while (Date.now() < until); }';

test('the wait limit counts per call, from the moment it was made', async (t) => {
  const SHIPPED = 'shipped';
  const shipped = shippedTiming();
  const handedOff = (timing, pending) => timing.handedOffLine('testManagerInt', pending);
  // A JS thread that answers once a round: two rounds fit in the wait limit,
  // three do not. The margins are fractions of the limit, which a starved
  // engine thread (kept off the CPU between its call's start and the bridge
  // taking its time) can eat into: twice the scaled limit.
  const retries = { waitMs: 2 * T.waitMs };
  const roundMs = 0.44 * retries.waitMs;
  const cases = [
    // [what, SHIPPED or the scaled timing's changes, script making engine calls on a busy JS thread,
    //  expected JsFunction lines, calls delivered]
    ['three engine threads queued on one signature while the JS thread is busy, the shipped 5 s', SHIPPED,
      `h.host.register('TestManager', 'testManagerInt', f);
       const running = h.host.engineRun([[['testManagerInt', 1]], [['testManagerInt', 2]], [['testManagerInt', 3]]]);
       h.busyUntil(() => h.host.engineCallsEnded() >= 3, ${2 * shipped.waitMs}); // until they are back
       const settled = running.then(() => h.waitFor(() => f.calls.length === 3));`,
      [handedOff(shipped, 1), handedOff(shipped, 2), handedOff(shipped, 3)], 3],
    // The rounds count from the call's start. When the JS thread turns to its
    // loop, whether the pending attempt or the next busy round runs first is
    // the engine's choice (Bun varies): the first answer comes after one
    // round or two, the hand-off at the wait limit either way, and the JS
    // thread makes the remaining attempts in its next turn.
    ['validation retries on a JS thread that answers every 0.44 wait limits', retries,
      `h.host.register('TestManager', 'testManagerInt', {}); // not a function: every attempt retries
       const running = h.host.engineRun([[['testManagerInt', 1]]]);
       h.busyUntil(() => h.host.engineCallsBegun() >= 1, ${retries.waitMs});
       let rounds = 0;
       const settled = new Promise((resolve) => {
         (function slow() { busy(${roundMs}); if (++rounds < 4) setImmediate(slow); else setTimeout(resolve, 100); })();
       });`,
      [[notAFunction(0), notAFunction(1), handedOff(scaledTiming(retries), 1), notAFunction(2), GAVE_UP],
        [notAFunction(0), handedOff(scaledTiming(retries), 1), notAFunction(1), notAFunction(2), GAVE_UP]], 0],
  ];
  for (const [what, timingOf, script, expected, delivered] of cases) {
    const allowed = Array.isArray(expected[0]) ? expected : [expected];
    const onShipped = timingOf === SHIPPED;
    const timing = onShipped ? shipped : scaledTiming(timingOf);
    await t.test(what, (st) => {
      const got = run(`${busy}
        const f = h.recorder();
        ${script}
        Promise.all([running, settled]).then(([threads]) => setTimeout(() => console.log(JSON.stringify({
          held: threads.map(([r]) => r.end - r.start), calls: f.calls.length,
          lines: h.takeLines().map((l) => l.text) })), 50));`, { shipped: onShipped, changes: onShipped ? {} : timingOf });
      const handOff = (l) => l.startsWith('警告: JS线程');
      // Threads handed off at the same moment say so in either order.
      const normal = (lines) => JSON.stringify(lines.every(handOff) ? [...lines].sort() : lines);
      const gotLines = `lines: ${JSON.stringify(got.lines)}`;
      assert.equal(got.calls, delivered);
      // Whatever the scheduling: no thread is back before its wait limit
      // unless its call ended, and the calls end with the same lines.
      const others = (lines) => JSON.stringify(lines.filter((l) => !handOff(l)));
      assert.ok(allowed.some((lines) => others(lines) === others(got.lines)), gotLines);
      for (const ms of got.held) assert.ok(ms >= timing.handedOffAfterMs, `an engine thread was held ${ms} ms`);
      // Where the hand-off falls among the attempts, and how soon after its
      // wait limit a thread is back, are told by a few hundred ms: an engine
      // thread the emulator leaves that long off the CPU wakes past both.
      timedCheck(st, 'a thread late by its wait limit\'s tenth blurs where its hand-off falls', () => {
        assert.ok(allowed.some((lines) => normal(lines) === normal(got.lines)), gotLines);
        for (const ms of got.held) assert.ok(ms < timing.heldAtMostMs, `an engine thread was held ${ms} ms`);
      });
    });
  }
});

test('a JS-thread call waiting for a lock runs the JS thread\'s queued work meanwhile', (t) => {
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
  // Had it not run them, the engine thread would hold the lock until its wait limit.
  timedCheck(t, 'a 500 ms wait is told from none by 250 ms',
    () => assert.ok(got.jsHeld < T.waitMs / 2, `the JS thread was held ${got.jsHeld} ms`));
  assert.deepEqual(got.calls, [[1]], 'the engine call was delivered');
  assert.deepEqual(got.lines, ['错误: env 或 funcRef 无效']);
});

test('a JS-thread caller waits for the current holder only, not for the backlog', (t) => {
  const got = run(`${busy}
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    const running = h.host.engineRun([0, 1, 2].map((t) =>
      Array.from({ length: 8 }, (_, i) => ['testManagerInt', t * 100 + i])));
    busy(30);
    const r = h.host.callOnJsThread(['testManagerInt', -1]);
    running.then(() => h.waitFor(() => f.calls.length === 25)).then(() => console.log(JSON.stringify({
      jsHeld: r.end - r.start, order: f.calls.map((c) => c.args[0]) })));`);
  // About two holds (the holder's, its own); the backlog is 24.
  timedCheck(t, 'two holds are told from 24 by 100 ms',
    () => assert.ok(got.jsHeld < 10 * T.holdMs, `the JS thread was held ${got.jsHeld} ms behind 24 queued calls`));
  assert.ok(got.order.indexOf(-1) <= 2, `the JS thread's call came at ${got.order.indexOf(-1)}`);
});

test('a JS-thread call waiting for a lock stops running the backlog once the lock is free', (t) => {
  // An engine thread takes the (int) lock and waits for the JS thread, behind
  // which a wait limit's worth of posted work is queued (1 ms jobs); the JS
  // thread then calls an (int) entry point: it runs queued work only until
  // the holder's call is done, about two holds.
  const jobs = T.waitMs;
  const got = run(`${busy}
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    const running = h.host.engineRun([[['testManagerInt', 1]]]);
    busy(50);
    const taken = h.host.runnerBacklog(${jobs}, 1);
    const r = h.host.callOnJsThread(['testManagerInt', 2]);
    running.then(() => h.waitFor(() => f.calls.length === 2)).then(() => console.log(JSON.stringify({
      taken, jsHeld: r.end - r.start, calls: f.calls.map((c) => c.args[0]) })));`);
  assert.equal(got.taken, jobs);
  timedCheck(t, 'two holds are told from the backlog by 250 ms',
    () => assert.ok(got.jsHeld < jobs / 2, `the JS thread was held ${got.jsHeld} ms`));
  assert.deepEqual(got.calls, [1, 2]);
});

test('JS threads waiting for one lock take it in their arrival order', (t) => {
  // A worker's JS thread makes 40 thread-safe (int) calls back to back and
  // says when it is at its fifth; the main JS thread's one (int) call, made
  // then, waits for the call in progress only, not for the 35 to come.
  const got = run(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
      h.host.register('ConfigManager', 'setSMSMasterState', () => {});
      parentPort.postMessage('registered');
      parentPort.once('message', () => {
        for (let i = 0; i < 40; i++) {
          h.host.callOnJsThread(['setSMSMasterState', i]);
          if (i === 4) parentPort.postMessage('busy');
        }
        parentPort.postMessage('done');
      });
    \`, { eval: true });
    h.host.register('TestManager', 'testManagerInt', () => {});
    worker.once('message', () => {
      worker.once('message', () => {
        const r = h.host.callOnJsThread(['testManagerInt', 1]);
        worker.once('message', () => { console.log(JSON.stringify({ jsHeld: r.end - r.start })); worker.terminate(); });
      });
      worker.postMessage('go');
    });`);
  // About two holds (the call in progress, its own).
  timedCheck(t, 'two holds are told from 35 by 100 ms',
    () => assert.ok(got.jsHeld < 10 * T.holdMs, `the main JS thread was held ${got.jsHeld} ms`));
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
