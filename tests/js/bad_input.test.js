// Bad input, one table per kind: texts that are null, empty, huge or not
// UTF-8; calls before any registration; wrong argument shapes for the
// registration callbacks. Each gets its specified error, or a clean no-op.
// This process runs on the scaled call timing (harness.js); the calls
// before any registration run in a child on the shipped one, where "no
// wait" is told from the 100 ms hold.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder, waitFor, runNode, useScaledTiming } = require('./harness');
const { ENTRY_POINTS, MANAGERS } = require('../../scripts/entry_point_table');

useScaledTiming();

const megabyte = 'é'.repeat(1 << 19); // 1 MiB of UTF-8
const invalid = Buffer.from([0x61, 0xc3, 0x28, 0xff, 0xfe, 0x62, 0xe2, 0x82]);
const TEXTS = [
  ['null', null, ''],
  ['empty', '', ''],
  ['1 MiB', megabyte, megabyte],
  ['invalid UTF-8', invalid, invalid.toString('utf8')],
];
const textEntries = ENTRY_POINTS.filter(([, , , types]) => types.includes('text'));
const filler = { int: 1, long: 2n, bool: true };

// Every text parameter gets the bad text; the other parameters a plain value.
function callWith(types, text) {
  return types.map((t) => (t === 'text' ? text : filler[t]));
}
function expectedWith(types, received) {
  return types.map((t) => (t === 'text' ? received : t === 'bool' ? filler.bool : Number(filler[t])));
}

test('bad texts reach every text entry point\'s callback, in both forms', async () => {
  host.hilogEcho(false);
  const received = new Map(textEntries.map(([, manager, name]) => [name, recorder()]));
  for (const [, manager, name] of textEntries) host.register(manager, name, received.get(name));

  for (const manager of MANAGERS) host.setMainThreadId(manager, host.jsThreadId());
  for (const [label, text, expected] of TEXTS) {
    for (const [entry, , name, types] of textEntries) {
      host.callOnJsThread([entry, ...callWith(types, text)]);
      const calls = received.get(name).calls;
      assert.deepEqual(calls.at(-1).args, expectedWith(types, expected), `${entry}, ${label}, direct`);
    }
  }
  for (const f of received.values()) f.calls.splice(0);

  // One engine thread per entry point, each passing the four bad texts.
  await host.engineRun(textEntries.map(([entry, , , types]) => TEXTS.map(([, text]) => [entry, ...callWith(types, text)])));
  await waitFor(() => [...received.values()].every((f) => f.calls.length === TEXTS.length));
  for (const [entry, , name, types] of textEntries) {
    assert.deepEqual(received.get(name).calls.map((c) => c.args), TEXTS.map(([, , expected]) => expectedWith(types, expected)),
      `${entry}, thread-safe`);
  }
  assert.equal(host.liveCallContexts(), 0);
});

test('calls before any registration: one error line each, no wait, no crash', () => {
  const result = runNode(`
    h.host.hilogEcho(false); h.host.hilogCapture();
    const { ENTRY_POINTS } = require(${JSON.stringify(require.resolve('../../scripts/entry_point_table'))});
    const plain = { int: 1, long: 2n, bool: false, text: 'x' };
    const calls = ENTRY_POINTS.map(([entry, , , types]) => [entry, ...types.map((t) => plain[t])]);
    const t0 = Date.now();
    for (const call of calls) h.host.callOnJsThread(call);
    h.host.engineRun([calls]).then(() => console.log(JSON.stringify({ ms: Date.now() - t0,
      lines: h.host.hilogTake().filter((l) => l.tag === 'JsFunction').map((l) => l.text) })));
  `);
  assert.equal(result.status, 0, result.stderr);
  const { ms, lines } = JSON.parse(result.stdout);
  assert.equal(lines.length, 2 * ENTRY_POINTS.length, 'one line per call, the JS thread\'s included (mainThreadId is 0)');
  assert.ok(lines.every((l) => l === '错误: env 或 funcRef 无效'));
  assert.ok(ms < 2000, `${ms} ms for ${2 * ENTRY_POINTS.length} calls: none waited`);
});

test('every wrong argument shape for the registration callbacks and Add', () => {
  const f = () => {};
  const shapes = [
    [[], 'Wrong number of arguments'],
    [['name'], 'Wrong number of arguments'],
    [['name', f, f], 'Wrong number of arguments'],
    [[5, f], 'Wrong arguments'],
    [[null, f], 'Wrong arguments'],
    [[undefined, f], 'Wrong arguments'],
    [[Symbol('s'), f], 'Wrong arguments'],
    [[{}, f], 'Wrong arguments'],
    [['name', 5], 'Wrong arguments'],
    [['name', null], 'Wrong arguments'],
    [['name', {}], 'Wrong arguments'],
    [['name', 'function'], 'Wrong arguments'],
    [['name', undefined], 'Wrong arguments'],
  ];
  for (const register of [host.registerFunction, host.registerLogFunction]) {
    for (const [args, message] of shapes) {
      assert.throws(() => register(...args), (e) => e instanceof TypeError && e.message === message,
        `${register.name}(${args.length} arguments) -> ${message}`);
    }
  }
  assert.deepEqual(host.napiHelperNames(), []);
  assert.equal(host.hasFunction('LogHelper', 'name'), false);
  const sums = [[[], NaN], [['1', 2], NaN], [[{}, []], NaN], [[1n, 2], NaN], [[1, 2, 3], 3], [[Infinity, 1], Infinity]];
  for (const [args, sum] of sums) assert.ok(Object.is(host.Add(...args), sum), `Add(${args.length} arguments)`);
});
