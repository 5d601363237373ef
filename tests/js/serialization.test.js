// Thread-safe calls of one argument signature run one after another, each
// holding the signature's lock through its 100 ms wait; other signatures
// are not held up, and every engine thread's calls arrive in order.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder, waitFor, timedCheck } = require('./harness');

const onInt = recorder();
const onIntInt = recorder();
host.register('TestManager', 'testManagerInt', onInt);
host.register('TestManager', 'testManagerIntInt', onIntInt);
host.setMainThreadId('TestManager', host.jsThreadId());

test('two engine threads, one signature: the second waits for the first', async (t) => {
  onInt.calls.splice(0);
  const [[a], [b]] = await host.engineRun([[['testManagerInt', 1]], [['testManagerInt', 2]]]);
  await waitFor(() => onInt.calls.length === 2);
  // Whichever took the lock first, the other returned at least both holds
  // after the earlier start. (The gap between their ends is no measure: a
  // thread preempted between its return and its time stamp shrinks it.)
  const both = Math.max(a.end, b.end) - Math.min(a.start, b.start);
  assert.ok(both >= 199, `both calls done ${both} ms after the first began`);
  timedCheck(t, 'the JS thread, slowed, may run two deliveries closer than the 100 ms wait',
    () => assert.ok(Math.abs(onInt.calls[1].at - onInt.calls[0].at) >= 90, 'callbacks arrive a wait apart'));
});

test('two engine threads, different signatures: no mutual wait', async (t) => {
  onInt.calls.splice(0);
  onIntInt.calls.splice(0);
  const [[a], [b]] = await host.engineRun([[['testManagerInt', 1]], [['testManagerIntInt', 2, 3]]]);
  const span = Math.max(a.end, b.end) - Math.min(a.start, b.start);
  timedCheck(t, 'one 100 ms wait is told from two by 90 ms', () => assert.ok(span < 190, `both took ${span} ms`));
  await waitFor(() => onInt.calls.length === 1 && onIntInt.calls.length === 1);
});

test('each engine thread\'s calls arrive in order, exactly once', async () => {
  onInt.calls.splice(0);
  const perThread = 8;
  const plan = [0, 1].map((t) => Array.from({ length: perThread }, (_, i) => ['testManagerInt', t * 1000 + i]));
  await host.engineRun(plan);
  await waitFor(() => onInt.calls.length === 2 * perThread);
  const values = onInt.calls.map((c) => c.args[0]);
  for (const t of [0, 1]) {
    const mine = values.filter((v) => Math.floor(v / 1000) === t);
    assert.deepEqual(mine, Array.from({ length: perThread }, (_, i) => t * 1000 + i));
  }
});
