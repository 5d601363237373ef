// LogHelper.registerLogFunction from JavaScript.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host } = require('./harness');

const f = () => 'f';
const g = () => 'g';

test('registerLogFunction refuses bad calls with their exact messages', () => {
  const bad = [
    [['only-name'], 'Wrong number of arguments'],
    [['a', f, 3], 'Wrong number of arguments'],
    [[5, f], 'Wrong arguments'],
    [['a', 5], 'Wrong arguments'],
  ];
  for (const [args, message] of bad) {
    assert.throws(() => host.registerLogFunction(...args), (e) => e instanceof TypeError && e.message === message);
  }
  assert.equal(host.hasFunction('LogHelper', 'a'), false);
  assert.equal(host.mainThreadIdOf('LogHelper'), 0, 'a refused call sets no thread');
});

test('registerLogFunction registers by name and records the JS thread', () => {
  assert.equal(host.registerLogFunction('onLog', f), undefined);
  assert.equal(host.hasFunction('LogHelper', 'onLog'), true);
  assert.equal(host.mainThreadIdOf('LogHelper'), host.jsThreadId());
  assert.equal(host.registeredFunction('LogHelper', 'onLog'), f);

  host.setMainThreadId('LogHelper', 0);
  host.registerLogFunction('onLog', g);
  assert.equal(host.registeredFunction('LogHelper', 'onLog'), f, 'the first registration stays');
  assert.equal(host.mainThreadIdOf('LogHelper'), host.jsThreadId(), 'and the thread is recorded again');
  assert.equal(host.hasFunction('TestManager', 'onLog'), false, 'other managers are apart');
});
