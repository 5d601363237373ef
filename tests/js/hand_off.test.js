// A thread-safe call whose wait limit runs out is handed off, never lost:
// its engine thread returns in time, and the JS thread delivers the call
// when it gets to it, in the order the calls of its signature arrived and in
// the order each engine thread made them. Handed-off calls are capped per
// env; past the cap a call is dropped with a line that counts the drops. A
// torn-down env releases its handed-off calls uncalled, with one line.
//
// Every child here runs on the scaled call timing (harness.js): the wait
// limit, the hold and the bounds come from scaledTiming(); the JS thread
// stalls until the engine threads are back without it, or for a time from
// scaledTiming() counted from a call's start. The shipped 5 s limit is kept
// by one test in liveness.test.js.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runNode, onlyOn, timedCheck, scaledTiming, buildDir, traceRecordingInto } = require('./harness');
const { parseSystrace, pairSpans } = require('../../demo/systrace');

const T = scaledTiming();
const OVER_CAP = /^错误: 待送达的移交调用已达上限\(1024个, 4194304字节\), 调用已丢弃: (\w+), 累计丢弃=(\d+)$/;

// Runs `script` in a fresh node with HiLog captured, on the scaled timing
// with `changes` (as scaledTiming(changes) gives it to the test); the script
// prints one JSON line, which is returned parsed.
function run(script, { changes = {}, timeoutMs = 60000, env = {} } = {}) {
  const result = runNode(`h.useScaledTiming(${JSON.stringify(changes)});
    h.host.hilogCapture(); h.host.hilogEcho(false);
    function busy(ms) { const until = Date.now() + ms; while (Date.now() < until); }
    ${script}`, { timeoutMs, env });
  assert.equal(result.signal, null, `killed by ${result.signal}\n${result.stderr}`);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// Engine threads whose calls come spread out, `gapMs` apart as started
// (nothing to rely on for their order of arrival: see engineRun's inTurn).
const staggered = (count, gapMs, call) =>
  `Array.from({ length: ${count} }, (_, i) => [['enginePause', i * ${gapMs}], ${call}])`;

// A JS-thread stall that lasts until the engine's calls are back (their
// threads returned without it: handed off or dropped), whenever a loaded
// machine gets them there; past BACK_WITHIN_MS they are stuck, the stall
// ends, and the test fails.
const BACK_WITHIN_MS = 10 * T.waitMs;
const stallUntilBack = (calls) => `h.busyUntil(() => h.host.engineCallsEnded() >= ${calls}, ${BACK_WITHIN_MS})`;

// Every call's time in its engine thread ('enginePause' records excluded).
const heldMs = `threads.flat().filter((r) => r.name !== 'enginePause').map((r) => r.end - r.start)`;

function assertHeldInTime(held, atMostMs = T.heldAtMostMs) {
  for (const ms of held) assert.ok(ms < atMostMs, `an engine thread was held ${ms} ms`);
}

test('a burst of 60 calls on one signature: all arrive, in arrival order, each caller back in time', (t) => {
  // The calls arrive in turn (engineRun's inTurn: each once the one before
  // is waiting in line), which is the order the test can rely on, a few
  // milliseconds apart. Each holds the (int) lock a tenth of the wait
  // limit, so the line outgrows the limit: later calls run out of time in
  // it, while the calls whose turn comes in time still go through.
  const changes = { holdMs: T.waitMs / 10 };
  const timing = scaledTiming(changes);
  const got = run(`
    const f = h.recorder();
    h.host.register('ConfigManager', 'setSimQuickAntiphishing', f);
    h.host.engineRun(Array.from({ length: 60 }, (_, i) => [['setSimQuickAntiphishing', i]]), { inTurn: true })
      .then((threads) => h.waitFor(() => f.calls.length >= 60, 10000).then(() => console.log(JSON.stringify({
        held: ${heldMs}, began: threads.map(([r]) => r.start), order: f.calls.map((c) => c.args[0]),
        lines: h.takeLines().map((l) => l.text) }))));`, { changes });
  assert.deepEqual(got.began, [...got.began].sort((a, b) => a - b), 'the calls began in turn');
  // The order of arrival in line is known from the engine stand-in's
  // reading of a thread inside its call for 5 ms and asleep: under the
  // emulator a thread also sleeps on the emulator's own locks before it
  // reaches the line. Every call must still arrive, once.
  timedCheck(t, 'a thread\'s arrival in line is told by 5 ms inside its call and its sleep, which the emulator\'s own locks fake',
    () => assert.deepEqual(got.order, Array.from({ length: 60 }, (_, i) => i)));
  assert.deepEqual([...got.order].sort((a, b) => a - b), Array.from({ length: 60 }, (_, i) => i));
  assert.ok(got.lines.length > 0 && got.lines.every((l) => timing.HANDED_OFF.test(l)), got.lines.join('\n'));
  assert.ok(got.lines.length < 60, 'the first calls went through in time');
  assertHeldInTime(got.held, timing.heldAtMostMs);
});

test('calls made while the JS thread is busy arrive once it is free, in order', async (t) => {
  const stallFromFirstCall = (waits) =>
    `h.busyUntil(() => h.host.engineCallsBegun() >= 1, ${BACK_WITHIN_MS}); busy(${T.stallMs(waits)})`;
  // [what, the JS thread's stall (JS source), engine threads' plans, engineRun's options, callbacks to register,
  //  the arrivals expected]
  const cases = [
    // The three threads' calls arrive in turn, so their order is known.
    ['three engine threads on one signature, a stall until they are back', `back = ${stallUntilBack(3)}`,
      "[[['testManagerInt', 0]], [['testManagerInt', 1]], [['testManagerInt', 2]]]", { inTurn: true },
      ['testManagerInt'], [['testManagerInt', 0], ['testManagerInt', 1], ['testManagerInt', 2]]],
    // The first two calls are handed off; the stall, from the first call's
    // start, ends before the third's wait limit.
    ['one engine thread, three signatures, a stall past two wait limits', stallFromFirstCall(2),
      "[[['testManagerInt', 1], ['testManagerText', 'two'], ['testManagerIntInt', 3, 3]]]", {},
      ['testManagerInt', 'testManagerText', 'testManagerIntInt'],
      [['testManagerInt', 1], ['testManagerText', 'two'], ['testManagerIntInt', 3, 3]]],
    ['one engine thread, one signature, a stall past two wait limits', stallFromFirstCall(2),
      "[[['testManagerText', 'a'], ['testManagerText', 'b'], ['testManagerText', 'c']]]", {}, ['testManagerText'],
      [['testManagerText', 'a'], ['testManagerText', 'b'], ['testManagerText', 'c']]],
  ];
  for (const [what, stall, plan, options, callbacks, expected] of cases) {
    await t.test(what, () => {
      const got = run(`
        const arrivals = [];
        for (const name of ${JSON.stringify(callbacks)}) {
          h.host.register('TestManager', name, (...args) => arrivals.push([name, ...args]));
        }
        let back = true;
        const running = h.host.engineRun(${plan}, ${JSON.stringify(options)});
        ${stall};
        running.then((threads) => h.waitFor(() => arrivals.length >= ${expected.length}).then(() =>
          console.log(JSON.stringify({ held: ${heldMs}, arrivals, back, lines: h.takeLines().map((l) => l.text) }))));`);
      assert.ok(got.back, 'the engine threads were back while the JS thread answered nothing');
      assert.deepEqual(got.arrivals, expected);
      assertHeldInTime(got.held);
      assert.ok(got.lines.every((l) => T.HANDED_OFF.test(l)), got.lines.join('\n'));
    });
  }
});

test('handed-off calls are capped per env: past the cap a call is dropped, counted and said', async (t) => {
  const cases = [
    // [what, engine threads' plans, calls in them, callback, calls expected to arrive, drops expected]
    ['1030 calls: 1024 wait, 6 are dropped', `Array.from({ length: 1030 }, (_, i) => [['testManagerInt', i]])`, 1030,
      'testManagerInt', 1024, 6],
    ['texts of 1 MB each: four fit in 4 MiB, the fifth is dropped',
      staggered(5, 20, "['testManagerText', 'x'.repeat(1e6)]"), 5, 'testManagerText', 4, 1],
  ];
  for (const [what, plan, engineCalls, callback, arriving, drops] of cases) {
    await t.test(what, () => {
      const got = run(`
        const f = h.recorder();
        h.host.register('TestManager', '${callback}', f);
        const running = h.host.engineRun(${plan});
        const back = ${stallUntilBack(engineCalls)};
        running.then((threads) => h.waitFor(() => f.calls.length >= ${arriving}, 20000).then(() =>
          setTimeout(() => console.log(JSON.stringify({ held: ${heldMs}, calls: f.calls.length, back,
            lines: h.takeLines().map((l) => l.text), live: h.host.liveCallContexts() })), 200)));`,
        { timeoutMs: 90000 });
      assert.ok(got.back, 'every engine thread was back while the JS thread answered nothing');
      assert.equal(got.calls, arriving);
      const dropLines = got.lines.filter((l) => OVER_CAP.test(l));
      // Counted in the order the calls were dropped, said in the order their threads got to it.
      assert.deepEqual(dropLines.map((l) => Number(OVER_CAP.exec(l)[2])).sort((a, b) => a - b),
        Array.from({ length: drops }, (_, i) => i + 1));
      assert.equal(got.lines.filter((l) => T.HANDED_OFF.test(l)).length, arriving);
      assert.equal(got.lines.length, arriving + drops, 'no other line');
      assert.equal(got.live, 0, 'every call context was freed');
      assertHeldInTime(got.held, T.heldAtMostAmongMs(engineCalls));
    });
  }
});

// Under ASan this process also runs LeakSanitizer at its exit (other
// Node-hosted tests cannot: it fails on threads still running at exit).
const leakCheck = process.env.ZANTO_SANITIZER === 'address' ? {
  ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1:halt_on_error=1',
  LSAN_OPTIONS: `suppressions=${path.join(__dirname, '..', 'sanitizers', 'lsan_js_references.supp')}`,
} : {};

test('a torn-down env releases its handed-off calls uncalled, with one line that counts them', async (t) => {
  // The engine threads wait this long before calling, so that the worker's
  // JS thread is busy by then (scheduling, not scaled).
  const pauseMs = 200;
  const terminatedBusy = onlyOn(['node', 'bun'],
    'terminating a worker busy in JavaScript does not tear its env down, so its calls stay pending');
  const released = (count) => `错误: JS环境已销毁, ${count}个移交的调用未送达即释放`;
  // [what, how the worker's busy JS thread ends, handles it has open, what a callback does once it
  // counted itself, HiLog lines after the hand-offs, callbacks that run, test options]
  const cases = [
    ['the worker exits by itself while busy', 'exits', '', "throw new Error('called after teardown')",
      [released(4)], 0, {}],
    ['the worker is terminated while busy', 'terminated', '', "throw new Error('called after teardown')",
      [released(4)], 0, terminatedBusy],
    // Node turns the dying worker's event loop once more while it closes its
    // handles: the handed-off calls must not be carried into that turn.
    ['the worker is terminated while busy, with a timer, a watcher and a server open', 'terminated',
      "setInterval(() => {}, 5); require('node:fs').watch(__dirname); require('node:net').createServer().listen(0);",
      "throw new Error('called after teardown')", [released(4)], 0, terminatedBusy],
    // Once free, the worker gets the four calls queued to JavaScript; the
    // first callback ends the worker, and the three behind it never run:
    // they are released with the teardown's line, not said as failed calls.
    ['the worker answers once free, and its first callback exits', 'answers', 'setInterval(() => {}, 1000);',
      'process.exit(0)', ['JS环境在回调中停止, status=10', released(3)], 1, {}],
  ];
  for (const [what, ending, handles, callbackTail, lines, callbacks, options] of cases) {
    await t.test(what, options, () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-teardown-'));
      try {
        const traceFile = path.join(dir, 'teardown.trace');
        const got = run(`
          const { Worker } = require('node:worker_threads');
          const seen = new Int32Array(new SharedArrayBuffer(8));  // [callbacks run, all four calls handed off]
          const worker = new Worker(\`
            const { workerData, parentPort } = require('node:worker_threads');
            const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
            const seen = new Int32Array(workerData);
            for (const name of ['testManagerInt', 'testManagerText']) {
              h.host.register('TestManager', name, () => { Atomics.add(seen, 0, 1); ${callbackTail}; });
            }
            ${handles}
            parentPort.postMessage('registered');
            setTimeout(() => {
              // Answers no call from here. One that exits by itself, or answers
              // once free, does so once the main thread, the engine's calls back
              // without it, took their lines (or past BACK_WITHIN_MS); the
              // others stay busy for good.
              if (${JSON.stringify(ending)} === 'terminated') { const until = Date.now() + 60000; while (Date.now() < until); }
              else Atomics.wait(seen, 1, 0, ${BACK_WITHIN_MS});
              if (${JSON.stringify(ending)} === 'exits') process.exit(0); // the handed-off calls never got their turn
            }, 0);
          \`, { eval: true, workerData: seen.buffer });
          worker.once('message', () => {
            // Four calls on two signatures, each handed off while its attempt
            // waits for the worker's JS thread (the second of a signature takes
            // the lock when the first is handed off, before its own limit).
            // They come once the worker is busy.
            h.host.engineRun(${staggered(4, 20, "[i % 2 ? 'testManagerText' : 'testManagerInt', ...(i % 2 ? ['t'] : [i])]")}
              .map((calls) => [['enginePause', ${pauseMs}], ...calls]))
              .then((threads) => {
                const handedOff = h.takeLines().map((l) => l.text);
                Atomics.store(seen, 1, 1);
                Atomics.notify(seen, 1);
                const report = () => setTimeout(() => console.log(JSON.stringify({
                  held: ${heldMs}, handedOff, afterTeardown: h.takeLines().map((l) => l.text), callbacks: seen[0],
                  live: h.host.liveCallContexts(), flushed: h.host.traceFlush() })), 100);
                if (${JSON.stringify(ending)} === 'terminated') worker.terminate().then(report);
                else worker.once('exit', report);
              });
          });`, { env: { ...leakCheck, ...traceRecordingInto(traceFile) } });
        assert.equal(got.handedOff.filter((l) => T.HANDED_OFF.test(l)).length, 4, got.handedOff.join('\n'));
        assert.deepEqual(got.afterTeardown, lines);
        assert.equal(got.callbacks, callbacks, 'callbacks that ran');
        assert.equal(got.live, 0, 'every call context was freed');
        assertHeldInTime(got.held);
        // The trace says the same: a callback span for each callback that ran, one drop mark for the calls
        // released.
        assert.equal(got.flushed, true);
        const { spans, problems } = pairSpans(parseSystrace(fs.readFileSync(traceFile, 'utf8')));
        assert.deepEqual(problems, []);
        assert.equal(spans.filter((s) => s.name.startsWith('zanto callback ')).length, callbacks);
        assert.deepEqual(spans.filter((s) => s.name.startsWith('zanto dropped')).map((s) => s.name),
          [`zanto dropped ${4 - callbacks} handed-off calls: their env was torn down`]);
        assert.equal(spans.filter((s) => s.name.startsWith('zanto env stopped in ')).length, callbacks);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

test('a JS thread that does not answer holds up another env\'s calls of its signature only within the wait limit', () => {
  // A worker busy for good gets one (int) call, handed off; the main env's
  // (int) calls still go through in their usual time.
  const got = run(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
      h.host.register('TestManager', 'testManagerInt', () => {});
      require('node:worker_threads').parentPort.postMessage('registered');
      const until = Date.now() + 60000;
      while (Date.now() < until); // answers no call
    \`, { eval: true });
    const f = h.recorder();
    h.host.register('ConfigManager', 'setSMSMasterState', f);
    worker.once('message', () => setTimeout(() => h.host.engineRun([[['testManagerInt', 1]],
      [['enginePause', 100], ['setSMSMasterState', 2], ['setSMSMasterState', 3]]]).then((threads) => {
      console.log(JSON.stringify({ held: ${heldMs}, calls: f.calls.map((c) => c.args[0]),
        lines: h.takeLines().map((l) => l.text) }));
      process.exit(0);
    }), 50));`);
  // The first waits for the worker's call while that one waits for its JS
  // thread (up to its wait limit); once handed off, the lock goes on for good.
  assert.deepEqual(got.calls, [2, 3]);
  assert.deepEqual(got.lines, [T.handedOffLine('testManagerInt', 1)]);
  assertHeldInTime(got.held);
  assert.ok(got.held.at(-1) < T.waitMs / 2, `the next call for the answering env was held ${got.held.at(-1)} ms`);
});

test('a JS thread\'s own call waits only for its signature\'s holder, whichever module\'s env on that thread each is in', async (t) => {
  // Two modules on one JS thread, each with its own env: the host addon, and
  // the same file loaded a second time (process.dlopen bypasses require's
  // cache; Node makes a new env for each load, and as both loads are one
  // library in memory they register into the same managers). An engine
  // thread's (int) call takes the lane and waits for its attempt on the JS
  // thread; the JS thread then makes an (int) call of its own in the
  // thread-safe form (no manager recorded it). That call goes ahead of the
  // line and, while it waits, runs what the holder needs on this thread, in
  // whichever env that is: the holder is queued and held once, then the JS
  // thread's call, one hold later. Nothing waits for a wait limit. Either
  // env may be the one whose records came first; the third case has both
  // calls in one env, beside a second env that takes no part in them.
  const holder = ['TestManager', 'testManagerInt'];
  const jsCall = ['ConfigManager', 'setSMSMasterState'];
  const bystander = ['TestManager', 'testManagerText'];
  // [what, records registered in this order: [module ('first' loaded or 'second'), manager, callback]]
  const cases = [
    ['the holder in the first module\'s env, the JS thread\'s call in the second\'s',
      [['first', ...holder], ['second', ...jsCall]]],
    ['the JS thread\'s call in the first module\'s env, the holder in the second\'s',
      [['first', ...jsCall], ['second', ...holder]]],
    ['both in the first module\'s env, the second module registered after them',
      [['first', ...holder], ['first', ...jsCall], ['second', ...bystander]]],
  ];
  for (const [what, registrations] of cases) {
    await t.test(what, () => {
      const got = run(`
        const fs = require('node:fs');
        const second = { exports: {} };
        process.dlopen(second, require('node:path').join(h.buildDir, 'lib', 'zanto_host.node'));
        const modules = { first: h.host, second: second.exports };
        const arrived = { ${holder[1]}: [], ${jsCall[1]}: [], ${bystander[1]}: [] };
        for (const [module, manager, callback] of ${JSON.stringify(registrations)}) {
          modules[module].register(manager, callback, (n) => arrived[callback].push(n));
        }
        for (const manager of ['${holder[0]}', '${jsCall[0]}']) h.host.setMainThreadId(manager, 0);
        // The engine thread ("engine 1") asleep in its call: its wait for the
        // JS thread, once it has been inside for a while (as engineRun's inTurn
        // tells a thread waiting in line).
        const asleep = () => fs.readdirSync('/proc/self/task').some((tid) => {
          try {
            if (fs.readFileSync(\`/proc/self/task/\${tid}/comm\`, 'utf8').trim() !== 'engine 1') return false;
            const stat = fs.readFileSync(\`/proc/self/task/\${tid}/stat\`, 'utf8');
            return stat[stat.lastIndexOf(')') + 2] === 'S';
          } catch { return false; }
        });
        const running = h.host.engineRun([[['${holder[1]}', 1]]]);
        h.busyUntil(() => h.host.engineCallsBegun() >= 1, ${BACK_WITHIN_MS});
        const began = Date.now();
        const holderWaits = h.busyUntil(() => Date.now() - began >= 5 && asleep(), ${BACK_WITHIN_MS});
        const own = h.host.callOnJsThread(['${jsCall[1]}', 2]);
        running.then((threads) => h.waitFor(() => arrived.${holder[1]}.length >= 1 && arrived.${jsCall[1]}.length >= 1)
          .catch(() => {})
          .then(() => setTimeout(() => console.log(JSON.stringify({ holderWaits, own: own.end - own.start,
            held: ${heldMs}, arrived, lines: h.takeLines().map((l) => l.text) })), 10 * ${T.holdMs})));`);
      assert.ok(got.holderWaits, 'the engine\'s call was waiting for the JS thread when the JS thread called');
      assert.ok(got.own < T.waitMs / 2,
        `the JS thread's call held the JS thread ${got.own} ms (the engine's call: ${got.held} ms)`);
      assert.deepEqual(got.lines, [], 'nothing handed off, nothing else said');
      assert.deepEqual(got.arrived, { [holder[1]]: [1], [jsCall[1]]: [2], [bystander[1]]: [] }, 'each callback once');
    });
  }
});

test('what waits for a busy JS thread costs no more than its cap', () => {
  // Three 1.3 MB texts fill the cap; four more calls on four other signatures
  // run out of time while holding their locks and are dropped: they must
  // hold nothing, though the JS thread has not come back to drop their
  // queued attempts. Counted before the JS thread comes back.
  const got = run(`
    h.host.register('TestManager', 'testManagerText', () => {});
    for (const name of ['testManagerTextInt', 'testManagerTextAsString', 'testManagerTextTextBool',
      'testManagerIntLongTextText']) {
      h.host.register('TestManager', name, () => {});
    }
    const big = 'x'.repeat(1300000);
    h.host.engineRun([...${staggered(3, 20, "['testManagerText', big]")},
      [['enginePause', 100], ['testManagerTextInt', big, 1]], [['enginePause', 100], ['testManagerTextAsString', big]],
      [['enginePause', 100], ['testManagerTextTextBool', big, 'b', true]],
      [['enginePause', 100], ['testManagerIntLongTextText', 1, 2, big, 'b']]]);
    const back = ${stallUntilBack(7)};
    const live = h.host.liveCallContexts();
    console.log(JSON.stringify({ back, live, lines: h.takeLines().map((l) => l.text.replace(/ x+/, ' …')) }));
    process.exit(0);`);
  assert.ok(got.back, 'every engine thread was back while the JS thread answered nothing');
  assert.equal(got.lines.filter((l) => T.HANDED_OFF.test(l)).length, 3, got.lines.join('\n'));
  assert.equal(got.lines.filter((l) => OVER_CAP.test(l)).length, 4, got.lines.join('\n'));
  assert.equal(got.live, 3, 'only the three handed-off calls hold their contexts');
});

test('handed-off calls with invalid callbacks do not keep the JS thread from its timers', () => {
  // 300 handed-off calls whose callback is not a function: each makes its
  // three attempts on the JS thread, which must still get to a 10 ms timer.
  const got = run(`
    h.host.register('TestManager', 'testManagerInt', {});
    const running = h.host.engineRun(Array.from({ length: 300 }, (_, i) => [['testManagerInt', i]]));
    const back = ${stallUntilBack(300)};
    const armed = h.host.nowMs();
    setTimeout(() => {
      const firedAfter = h.host.nowMs() - armed;
      running.then(() => setTimeout(() => console.log(JSON.stringify({ firedAfter, back,
        gaveUp: h.takeLines().filter((l) => l.text.startsWith('错误: 回调函数类型无效')).length })), 100));
    }, 10);`);
  assert.ok(got.back, 'every engine thread was back while the JS thread answered nothing');
  assert.ok(got.firedAfter < 1000, `a 10 ms timer fired after ${got.firedAfter} ms`);
  assert.equal(got.gaveUp, 300, 'every handed-off call made its attempts and gave up');
});

// A handed-off call whose queueing fails on the JS thread (its own
// thread-safe function refuses the call) is never delivered and its
// context is freed at once: its place under the env's cap must come back.
// The next hand-off in that env then counts one pending call (itself), and
// after 1,024 such failures the env must still take hand-offs.
test('a handed-off call whose queueing failed gives its place under the cap back', () => {
  const result = runNode(`
    h.host.hilogCapture(); h.host.hilogEcho(false);
    // Busy until the engine thread is back from its call (handed off past
    // the wait limit), however late a loaded machine started it.
    function runBusy(calls) {
      const backAt = h.host.engineCallsEnded() + 1;
      const running = h.host.engineRun(calls);
      if (!h.busyUntil(() => h.host.engineCallsEnded() >= backAt, 30000)) throw new Error('the engine thread is stuck');
      return running;
    }
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    (async () => {
      // 1: handed off while the JS thread is busy; its queueing fails
      // (the second napi_call_threadsafe_function: the first wakes the runner).
      await runBusy([[['testManagerInt', 1]]]);
      await new Promise((resolve) => setTimeout(resolve, 300));
      const first = h.takeLines().map((l) => l.text);
      // 2: handed off the same way, delivered.
      await runBusy([[['testManagerInt', 2]]]);
      await h.waitFor(() => f.calls.length >= 1, 3000);
      await new Promise((resolve) => setTimeout(resolve, 100));
      const second = h.takeLines().map((l) => l.text);
      console.log(JSON.stringify({ first, second, calls: f.calls.map((c) => c.args),
                                   contexts: h.host.liveCallContexts() }));
    })();
  `, { env: { LD_AUDIT: path.join(buildDir, 'lib', 'libnapi_fault_audit.so'), ZANTO_FAULT_FROM: 'libzanto_napi',
              ZANTO_NAPI_FAULTS: 'napi_call_threadsafe_function:1:1:9' }, timeoutMs: 60000 });
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  // The failure happened where intended.
  assert.ok(got.first.some((l) => l.startsWith('错误: 调用线程安全函数失败')), got.first.join('\n'));
  assert.deepEqual(got.calls, [[2]]);
  assert.equal(got.contexts, 0);
  const pending = got.second.map((l) => /^警告: JS线程\d+毫秒内未响应, 调用已移交JS线程, 稍后送达: (\w+), 待送达=(\d+)$/.exec(l)).filter(Boolean).map((m) => Number(m[2]));
  // Only call 2 was pending when it was handed off.
  assert.deepEqual(pending, [1], `the second hand-off counted ${pending}: call 1 still holds a place\n` +
                   got.second.join('\n'));
});
