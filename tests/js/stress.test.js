// Stress: 8 engine threads call every entry point of the five entry-point
// libraries, round after round, while the JS thread calls them too. Every
// call arrives exactly once with its arguments; each engine thread's calls
// of one signature arrive in order; no call context is left behind. On the
// scaled call timing (harness.js): the same calls, a tenth of the holds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, waitFor, useScaledTiming } = require('./harness');
const { ENTRY_POINTS, MANAGERS, signatureOf } = require('../../scripts/entry_point_table');

const T = useScaledTiming();
const THREADS = 8;
const ROUNDS = Number(process.env.ZANTO_STRESS_ROUNDS || 2);
// The JS thread calls an entry point four times per hold, as many beside
// the engine threads' calls whatever the timing.
const JS_CALL_EVERY_MS = T.holdMs / 4;

// Arguments that name their caller: thread t (JS is 99), round r.
function argsOf(types, t, r) {
  return types.map((type, i) => {
    switch (type) {
      case 'int': return t * 100000 + r * 10 + i;
      case 'long': return BigInt(t) * 10n ** 12n + BigInt(r);
      case 'bool': return r % 2 === 0;
      default: return `t${t}-r${r}-a${i}`;
    }
  });
}
const asJs = (value) => (typeof value === 'bigint' ? Number(value) : value);

test(`${THREADS} engine threads x ${ROUNDS} rounds of every entry point, with JS-thread calls`, { timeout: 240000 }, async () => {
  host.hilogEcho(false);
  const arrived = []; // {name, args}
  for (const [, manager, name] of ENTRY_POINTS) {
    host.register(manager, name, (...args) => { arrived.push({ name, args }); });
  }
  for (const manager of MANAGERS) host.setMainThreadId(manager, host.jsThreadId());

  // Each thread walks the entry points from its own offset, so all of them are busy at once.
  const plan = Array.from({ length: THREADS }, (_, t) => {
    const calls = [];
    for (let r = 0; r < ROUNDS; r += 1) {
      for (let k = 0; k < ENTRY_POINTS.length; k += 1) {
        const [entry, , , types] = ENTRY_POINTS[(k + t * 5) % ENTRY_POINTS.length];
        calls.push([entry, ...argsOf(types, t, r)]);
      }
    }
    return calls;
  });
  const started = Date.now();
  const engine = host.engineRun(plan);
  const jsCalls = [];
  const ticker = setInterval(() => {
    const [entry, , , types] = ENTRY_POINTS[jsCalls.length % ENTRY_POINTS.length];
    const call = [entry, ...argsOf(types, 99, jsCalls.length)];
    jsCalls.push(call);
    host.callOnJsThread(call);
  }, JS_CALL_EVERY_MS);
  await engine;
  clearInterval(ticker);
  const expectedCount = THREADS * ROUNDS * ENTRY_POINTS.length + jsCalls.length;
  await waitFor(() => arrived.length >= expectedCount, 10000);
  const seconds = (Date.now() - started) / 1000;

  // Exactly once, with the right arguments.
  const key = (name, args) => `${name}(${args.map((a) => JSON.stringify(a)).join(',')})`;
  const expected = new Map();
  for (const [entry, ...args] of [...plan.flat(), ...jsCalls]) {
    const name = ENTRY_POINTS.find((e) => e[0] === entry)[2];
    const k = key(name, args.map(asJs));
    expected.set(k, (expected.get(k) || 0) + 1);
  }
  for (const { name, args } of arrived) {
    const k = key(name, args);
    assert.ok(expected.get(k) > 0, `unexpected or repeated ${k}`);
    expected.set(k, expected.get(k) - 1);
  }
  assert.equal(arrived.length, expectedCount);

  // Per engine thread and signature, arrival order is call order.
  const order = new Map(); // "t/signature" -> [keys in call order]
  plan.forEach((calls, t) => calls.forEach(([entry, ...args]) => {
    const name = ENTRY_POINTS.find((e) => e[0] === entry)[2];
    const k = `${t}/${signatureOf(entry)}`;
    if (!order.has(k)) order.set(k, []);
    order.get(k).push(key(name, args.map(asJs)));
  }));
  const arrivedOrder = new Map();
  const entryOfName = new Map(ENTRY_POINTS.map((e) => [e[2], e[0]]));
  for (const { name, args } of arrived) {
    const text = args.find((a) => typeof a === 'string');
    const number = args.find((a) => typeof a === 'number');
    const t = text !== undefined ? Number(text.slice(1, text.indexOf('-'))) : Math.floor((number ?? 0) / 100000);
    if (t === 99 || args.length === 0) continue; // JS-thread calls; no-argument calls carry no caller
    const k = `${t}/${signatureOf(entryOfName.get(name))}`;
    if (!arrivedOrder.has(k)) arrivedOrder.set(k, []);
    arrivedOrder.get(k).push(key(name, args));
  }
  for (const [k, keys] of arrivedOrder) {
    assert.deepEqual(keys, order.get(k).filter((c) => !c.endsWith('()')), `order of ${k}`);
  }
  assert.equal(host.liveCallContexts(), 0, 'every call context was freed');
  console.log(`stress: ${THREADS} engine threads, ${THREADS * ROUNDS * ENTRY_POINTS.length} engine calls and ` +
    `${jsCalls.length} JS-thread calls over ${ENTRY_POINTS.length} entry points, all delivered once, in ${seconds.toFixed(1)} s`);
});
