// registerFunction and Add, the JS-facing callbacks of NapiHelper, and the
// call forms on the records registered there.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, collectGarbage, recorder, waitFor, takeLines, underLenientReaders } = require('./harness');

const f = () => 'f';
const g = () => 'g';

test('registerFunction refuses bad calls with their exact messages', () => {
  const bad = [
    [['only-name'], TypeError, 'Wrong number of arguments'],
    [['a', f, 3], TypeError, 'Wrong number of arguments'],
    [[], TypeError, 'Wrong number of arguments'],
    [[5, f], TypeError, 'Wrong arguments'],
    [['a', 5], TypeError, 'Wrong arguments'],
    [['a', {}], TypeError, 'Wrong arguments'],
    [[null, f], TypeError, 'Wrong arguments'],
  ];
  for (const [args, type, message] of bad) {
    assert.throws(() => host.registerFunction(...args), (e) => e instanceof type && e.message === message,
      JSON.stringify(args.map(String)));
  }
  assert.deepEqual(host.napiHelperNames(), [], 'nothing was registered');
});

test('registerFunction stores by name; the first registration stays', () => {
  assert.equal(host.registerFunction('a', f), undefined);
  assert.equal(host.registerFunction('a', g), undefined);
  assert.equal(host.napiHelperFunction('a'), f);
  assert.equal(host.registerFunction('', g), undefined);
  assert.equal(host.napiHelperFunction(''), g);
  host.registerFunction('名前-ü', f);
  assert.equal(host.napiHelperFunction('名前-ü'), f);
  host.registerFunction('cut\0here', g);
  assert.equal(host.napiHelperFunction('cut'), g, 'a name holding NUL ends there');
  assert.deepEqual(host.napiHelperNames().sort(), ['', 'a', 'cut', '名前-ü'].sort());
});

test('a function registered through registerFunction is called in both call forms', async (t) => {
  host.hilogCapture();
  // form, name registered, argument
  const cases = [
    ['direct', 'called-direct', 7],
    ['thread-safe', 'called-thread-safe', -3],
  ];
  for (const [form, name, n] of cases) {
    await t.test(form, async () => {
      const callback = recorder();
      host.registerFunction(name, callback);
      const returned = host.callNapiHelper(name, n, form);
      if (form === 'direct') assert.equal(callback.calls.length, 1, 'the direct form calls in place');
      await returned;
      await waitFor(() => callback.calls.length > 0).catch(() => {});
      assert.deepEqual(takeLines().map((line) => line.text), [], 'the call was not refused');
      assert.deepEqual(callback.calls.map((call) => call.args), [[n]]);
      assert.equal(callback.calls[0].self, globalThis);
    });
  }
});

test('under lenient readers Add still counts a non-number as NaN', () => {
  const got = underLenientReaders(`
    console.log(JSON.stringify({ lenient: h.host.vornToJs('int', '42'), sums: [h.host.Add('2', 1), h.host.Add(2, 1)] }));
  `);
  assert.equal(got.lenient, 42, 'the lenient readers are in place');
  assert.equal(got.sums[0], null, 'NaN (printed as null): the text "2" is not read as a number');
  assert.equal(got.sums[1], 3);
});

test('Add sums two numbers', () => {
  assert.equal(host.Add(2, 3.5), 5.5);
  assert.equal(host.Add(-1, 1), 0);
  assert.ok(Number.isNaN(host.Add(1)), 'a missing argument counts as NaN');
  assert.ok(Number.isNaN(host.Add('x', 1)), 'a non-number counts as NaN');
});

test('a refused duplicate registration does not keep its function alive', async () => {
  const collected = new Set();
  const watch = new FinalizationRegistry((label) => collected.add(label));
  (() => {
    const kept = () => 'first';
    const refused = () => 'second';
    watch.register(kept, 'kept');
    watch.register(refused, 'refused');
    host.registerFunction('dup', kept);
    host.registerFunction('dup', refused);
  })();
  for (let i = 0; i < 50 && !collected.has('refused'); i += 1) {
    collectGarbage();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.ok(collected.has('refused'), 'the refused function was collected');
  assert.ok(!collected.has('kept'), 'the registered function stays referenced');
  assert.equal(host.napiHelperFunction('dup')(), 'first');
});
