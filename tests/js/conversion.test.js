// NapiValueConverter: JS -> native with type checks, native -> JS.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host } = require('./harness');

test('ToCppValue converts matching types', () => {
  const good = [
    ['int', 42, 42],
    ['int', -7, -7],
    ['double', 2.5, 2.5],
    ['bool', false, false],
    ['string', '', ''],
    ['string', 'héllo ✓ 漢字 😀', 'héllo ✓ 漢字 😀'],
    ['string', 'ab\0c', 'ab'],
  ];
  for (const [kind, value, out] of good) {
    const r = host.toCpp(kind, value);
    assert.equal(r.ok, true, `${kind} ${value}`);
    assert.equal(r.out, out);
    assert.equal(r.error, undefined);
  }
});

test('ToCppValue refuses other types: out unchanged, TypeError pending', () => {
  const bad = [
    ['int', '5', 12345, 'Expected number'],
    ['double', true, -1.5, 'Expected number'],
    ['bool', 1, true, 'Expected boolean'],
    ['string', 5, 'unchanged', 'Expected string'],
    ['string', undefined, 'unchanged', 'Expected string'],
  ];
  for (const [kind, value, unchanged, message] of bad) {
    const r = host.toCpp(kind, value);
    assert.equal(r.ok, false, `${kind} ${String(value)}`);
    assert.equal(r.out, unchanged);
    assert.ok(r.error instanceof TypeError);
    assert.equal(r.error.message, message);
  }
});

test('ToNapiValue makes the matching JS values', () => {
  assert.equal(host.toJs('int', -2147483648), -2147483648);
  assert.equal(host.toJs('long', 2n ** 40n), 2 ** 40);
  assert.equal(host.toJs('long', -(2n ** 53n)), -(2 ** 53));
  assert.equal(host.toJs('double', 0.1), 0.1);
  assert.equal(host.toJs('bool', false), false);
  assert.equal(host.toJs('bool', true), true);
  assert.equal(host.toJs('text', 'ünï'), 'ünï');
  assert.equal(host.toJs('string', 'ab\0c'), 'ab');
  assert.equal(host.toJs('nullText'), '', 'a null text is the empty string');
});

test('GetNapiValueType reports Node-API type codes', () => {
  assert.deepEqual([true, 1, 's', {}, () => 0].map(host.valueType), [2, 3, 4, 6, 7]);
});
