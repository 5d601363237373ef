// What the thread-safe form logs and does when the callback cannot be
// called: unregistered name, a value that is not a function, a throwing
// callback; and the direct form's silence in the same cases.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const asyncHooks = require('node:async_hooks');
const { host, LOG, recorder, waitFor, takeLines, onlyOn, timedCheck } = require('./harness');

host.hilogCapture();
const text = (lines) => lines.map((l) => [l.level, l.text]);

test('unregistered name: one error line, no wait, no call', async (t) => {
  host.setMainThreadId('TestManager', 0);
  takeLines();
  const [[record]] = await host.engineRun([[['testManagerIntInt', 1, 2]]]);
  const lines = takeLines();
  assert.deepEqual(text(lines), [[LOG.ERROR, '错误: env 或 funcRef 无效']]);
  assert.equal(lines[0].domain, 0x3200);
  timedCheck(t, 'no wait is told from a wait by 50 ms',
    () => assert.ok(record.end - record.start < 50, `returned after ${record.end - record.start} ms`));
});

test('direct form with an unregistered name: nothing called, nothing logged', () => {
  host.setMainThreadId('TestManager', host.jsThreadId());
  takeLines();
  host.callOnJsThread(['testManagerIntInt', 1, 2]);
  assert.deepEqual(takeLines(), []);
});

test('a reference to a non-function: three warnings, the final error, about 10 ms', async (t) => {
  host.register('TestManager', 'testManagerInt', { notAFunction: true });
  host.setMainThreadId('TestManager', 0);
  takeLines();
  const [[record]] = await host.engineRun([[['testManagerInt', 1]]]);
  assert.deepEqual(text(takeLines()), [
    [LOG.WARN, '警告: 回调函数类型为6而不是函数, 重试次数=0'],
    [LOG.WARN, '警告: 回调函数类型为6而不是函数, 重试次数=1'],
    [LOG.WARN, '警告: 回调函数类型为6而不是函数, 重试次数=2'],
    [LOG.ERROR, '错误: 回调函数类型无效, 最终type=6'],
  ]);
  const ms = record.end - record.start;
  timedCheck(t, 'the pauses between attempts are told apart from a hold by 80 ms',
    () => assert.ok(ms >= 10 && ms < 90, `returned after ${ms} ms`));
});

test('a record without a name works', async () => {
  const f = recorder();
  host.register('TestManager', 'testManagerText', f, { nullName: true });
  host.setMainThreadId('TestManager', 0);
  await host.engineRun([[['testManagerText', 'x']]]);
  await waitFor(() => f.calls.length === 1);
  assert.deepEqual(f.calls[0].args, ['x']);
});

test('a nameless record\'s thread-safe function is named "unknown"',
  onlyOn(['node'], 'async_hooks reports the names of thread-safe functions'), async () => {
    const types = [];
    const hook = asyncHooks.createHook({ init(id, type) { types.push(type); } }).enable();
    const f = recorder();
    host.register('TestManager', 'testManagerTextAsString', f, { nullName: true });
    host.register('TestManager', 'testManagerTextInt', recorder());
    host.setMainThreadId('TestManager', 0);
    await host.engineRun([[['testManagerTextAsString', 'x'], ['testManagerTextInt', 'y', 1]]]);
    await waitFor(() => f.calls.length === 1);
    hook.disable();
    assert.ok(types.includes('unknown'), types.join());
    assert.ok(types.includes('testManagerTextInt'), 'a named record lends its name');
  });

test('a throwing callback: named with what it threw in both forms, cleared, process unharmed', async (t) => {
  let thrown = 0;
  let toThrow = null;
  host.register('TestManager', 'testManagerTextTextBool', () => {
    thrown += 1;
    throw toThrow;
  });
  let uncaught = 0;
  process.on('uncaughtException', () => { uncaught += 1; });
  // What the callback throws: null is also what some engines stop an env
  // with (a worker's process.exit()), and must still count as thrown here.
  const cases = [['an Error', new Error('callback failure'), 'Error: callback failure'], ['null', null, 'null'],
    ['undefined', undefined, 'undefined']];
  for (const [what, value, said] of cases) {
    const threw = [LOG.ERROR, `错误: JS回调抛出异常: testManagerTextTextBool: ${said}`];
    await t.test(what, async () => {
      toThrow = value;
      thrown = 0;
      host.setMainThreadId('TestManager', 0);
      takeLines();
      await host.engineRun([[['testManagerTextTextBool', 'a', 'b', true], ['testManagerTextTextBool', 'c', 'd', false]]]);
      await waitFor(() => thrown === 2);
      await new Promise((resolve) => setImmediate(resolve));
      assert.deepEqual(text(takeLines()), [
        [LOG.ERROR, 'JS函数调用失败, status=10'], threw,
        [LOG.ERROR, 'JS函数调用失败, status=10'], threw,
      ]);

      host.setMainThreadId('TestManager', host.jsThreadId());
      assert.doesNotThrow(() => host.callOnJsThread(['testManagerTextTextBool', 'e', 'f', true]));
      assert.equal(thrown, 3);
      assert.deepEqual(text(takeLines()), [threw]);
      assert.equal(uncaught, 0, 'the exception never reaches process-level handlers');
    });
  }

  // The bridge still works afterwards.
  const f = recorder();
  host.register('TestManager', 'testManagerIntInt', f);
  await host.engineRun([[['testManagerIntInt', 4, 5]]]);
  await waitFor(() => f.calls.length === 1);
  assert.deepEqual(f.calls[0].args, [4, 5]);
});
