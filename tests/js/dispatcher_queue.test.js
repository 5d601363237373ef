// libVornNapi's queue and worker from JavaScript: producers on the JS thread
// and on engine threads deliver in order, and a flood of calls is bounded.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder, waitFor, runNode, watchDispatcher, stretched } = require('./harness');

const { vornLines, texts } = watchDispatcher();

test('producers on the JS thread and on an engine thread deliver in FIFO order', async () => {
  const f = recorder();
  host.vornRegister('fifo', function fifo(...args) { f.apply(this, args); return 1; });
  assert.equal(host.vornQueue('fifo', [['int', 1], ['string', 'a'], ['bool', true], ['double', 2.5]]), true);
  const queued = await host.vornQueueFromEngine([2, 3, 4].map((n) => ['fifo', [['int', n]]]));
  assert.deepEqual(queued, [true, true, true]);
  await waitFor(() => f.calls.length === 4);
  assert.deepEqual(f.calls.map((c) => c.args), [[1, 'a', true, 2.5], [2], [3], [4]]);
  assert.ok(f.calls.every((c) => c.self === globalThis));
  assert.equal(host.vornQueue('never-registered', []), false);
  const lines = texts(vornLines());
  assert.ok(lines.includes('VornNapi: [主线程] 释放线程安全函数 name=fifo'));
  assert.equal(lines.filter((l) => l === 'VornNapi: [主线程] 通知工作线程执行完毕 name=fifo').length, 4);
});

test('a flood of calls costs bounded memory: past 10,000 in flight the producer refuses, and says so', () => {
  const result = runNode(`
    h.host.hilogCapture();
    h.host.hilogEcho(false);
    h.host.vornInit();
    h.host.vornRegister('flood', () => 1);
    const queueing = h.host.vornQueueFromEngine(Array.from({ length: 10003 }, (_, i) => ['flood', [['int', i]]]));
    const until = Date.now() + 1500;
    while (Date.now() < until); // the calls wait for the JS thread meanwhile
    queueing.then((queued) => {
      console.log(JSON.stringify({ queued: queued.filter(Boolean).length,
        refusedLast: queued.slice(10000).every((q) => !q),
        lines: h.host.hilogTake().filter((l) => l.tag === 'VornProducer').map((l) => l.text) }));
      process.exit(0);
    });`, { timeoutMs: 30000 });
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  assert.deepEqual(got, { queued: 10000, refusedLast: true,
    lines: Array(3).fill('dropped flood: 10000 calls already in flight') });
});

// The worker waits for each callback without polling: it runs again within
// scheduling time of the callback's return, however long the callback took.
// A timed wait polls on libc++ with a sleep that grows with the time already
// waited, half of it at most: callbacks of 8 to 20 ms woke it 0.1-12 ms
// late, 3-4 ms at the median.
test('the worker runs again promptly after a slow callback returns, however long it took', async () => {
  const answersMs = [8, 11, 14, 17, 20, 9, 12, 15, 18, 10, 13, 16, 19];
  const returnedAt = [];
  host.vornRegister('slow', () => {
    const answerAt = host.nowMs() + answersMs[returnedAt.length];
    while (host.nowMs() < answerAt); // the JS thread answers after this long
    returnedAt.push(host.nowMs());
    return 1;
  });
  const wokeAt = await host.vornWakeTimes('slow', answersMs.length);
  assert.equal(returnedAt.length, answersMs.length);
  const lateMs = wokeAt.map((at, i) => at - returnedAt[i]).sort((a, b) => a - b);
  assert.ok(lateMs[0] >= 0, `woke before the callback returned: ${lateMs}`);
  // Generous for a loaded machine; a polling wait is late by milliseconds.
  assert.ok(lateMs[lateMs.length >> 1] < 1, `late by ${lateMs.map((ms) => ms.toFixed(3)).join(', ')} ms`);
});

// The wait is bounded all the same: 5 s after delivering, the worker gives
// up on a callback still running, says so, and goes on with the next call.
// The call given up on still ends later, and its end is not taken for the
// next call's: the worker stays behind the JS thread, one call at a time,
// and each give-up names the call that is stuck (here A and C, not B or D).
test('a callback still running after 5 s is given up on; its late end is not taken for the next call\'s', () => {
  const result = runNode(`
    h.host.hilogCapture();
    h.host.hilogEcho(false);
    h.host.vornInit();
    const busy = (ms) => { const until = Date.now() + ms; while (Date.now() < until); };
    // What the producer said by the end of each callback.
    const said = {};
    const take = (name) => { said[name] = h.host.hilogTake().filter((l) => l.tag === 'VornProducer').map((l) => l.text); };
    // [name, how long the JS thread takes to answer]: A and C past the 5 s.
    for (const [name, ms] of [['A', 5600], ['B', 50], ['C', 5600], ['D', 0]]) {
      h.host.vornRegister(name, () => { busy(ms); take(name); return 1; });
    }
    h.host.vornRegister('E', () => { take('E'); console.log(JSON.stringify(said)); process.exit(0); return 1; });
    for (const name of ['A', 'B', 'C', 'D', 'E']) h.host.vornQueue(name, []);`, { timeoutMs: stretched(60000) });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout.trim().split('\n').pop()), {
    A: ['gave up waiting for A'], B: [], C: ['gave up waiting for C'], D: [], E: [],
  });
});

// A call given up on in one env still ends later, though another env has
// since been attached: here the main thread's A runs 7 s while a worker
// attaches its env and queues B to E. A's late end must not pass for B's,
// or the worker runs one call ahead of the worker env's JS thread from then
// on and gives up naming D, which never got its turn, instead of C.
test('a late end of a call given up on in one env is not taken for the next env\'s call', () => {
  const result = runNode(`
    h.host.hilogCapture();
    h.host.hilogEcho(false);
    h.host.vornInit();
    const busy = (ms) => { const until = Date.now() + ms; while (Date.now() < until); };
    const { Worker } = require('node:worker_threads');
    h.host.vornRegister('A', () => { busy(7000); return 1; });
    const worker = new Worker(\`
      const h = require(\${JSON.stringify(${JSON.stringify(require.resolve('./harness'))})});
      const { parentPort } = require('node:worker_threads');
      const busy = (ms) => { const until = Date.now() + ms; while (Date.now() < until); };
      parentPort.postMessage('ready');
      setTimeout(() => {  // A given up on (5 s), still running on the main thread
        h.host.vornInit();
        // [name, how long the worker's JS thread takes to answer]: B ends after A, C past the 5 s.
        for (const [name, ms] of [['B', 3000], ['C', 5600], ['D', 0]]) h.host.vornRegister(name, () => { busy(ms); return 1; });
        h.host.vornRegister('E', () => { parentPort.postMessage('done'); return 1; });
        for (const name of ['B', 'C', 'D', 'E']) h.host.vornQueue(name, []);
      }, 5500);
      setInterval(() => {}, 1000);
    \`, { eval: true });
    worker.on('message', (message) => {
      if (message === 'ready') h.host.vornQueue('A', []);
      if (message !== 'done') return;
      const gaveUp = h.host.hilogTake().filter((l) => l.tag === 'VornProducer').map((l) => l.text);
      console.log(JSON.stringify(gaveUp));
      process.exit(0);
    });`, { timeoutMs: stretched(60000) });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout.trim().split('\n').pop()),
    ['gave up waiting for A', 'gave up waiting for C']);
});
