// libVornNapi's callJsCallBack: the callback's result confirmed or reported,
// a callback that throws (called in place or queued), and an empty argument
// converter; each call ends by telling the worker.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, runNode, stretched, watchDispatcher } = require('./harness');

const { vornLines, texts } = watchDispatcher();

test('the callback\'s result confirms it, or is reported with its type', () => {
  // [result, expected last line of the confirmation step]
  const results = [
    [1, 'JS方法执行完毕，返回值确认(数字1) name=r'],
    [1.0, 'JS方法执行完毕，返回值确认(数字1) name=r'],
    [true, 'JS方法执行完毕，返回值确认(布尔true) name=r'],
    [2, 'JS方法返回值异常，可能未执行完毕 name=r, returnType=3'],
    [0, 'JS方法返回值异常，可能未执行完毕 name=r, returnType=3'],
    [NaN, 'JS方法返回值异常，可能未执行完毕 name=r, returnType=3'],
    [false, 'JS方法返回值异常，可能未执行完毕 name=r, returnType=2'],
    [undefined, 'JS方法返回值异常，可能未执行完毕 name=r, returnType=0'],
    ['1', 'JS方法返回值异常，可能未执行完毕 name=r, returnType=4'],
    [{}, 'JS方法返回值异常，可能未执行完毕 name=r, returnType=6'],
  ];
  vornLines();
  for (const [result, verdict] of results) {
    let received;
    host.vornCallInPlace((...args) => { received = args; return result; }, [], 'r');
    assert.deepEqual(received, [], 'argc 0: called with no arguments');
    const lines = vornLines();
    // A context without a thread-safe function: nothing to release, the worker still told.
    assert.deepEqual(texts(lines), [
      'VornNapi: [主线程] 开始执行JS回调 name=r',
      'VornNapi: [主线程] 获取全局对象成功 name=r',
      'VornNapi: [主线程] 开始延迟转换参数 name=r, 参数数量=0',
      'VornNapi: [主线程] 延迟转换完成 name=r',
      'VornNapi: [主线程] 调用JS方法 name=r, 参数数量=0',
      'VornNapi: [主线程] JS方法调用成功 name=r',
      `VornNapi: [主线程] ${verdict}`,
      'VornNapi: [主线程] 通知工作线程执行完毕 name=r',
    ], String(result));
    assert.equal(lines[6].level, verdict.includes('异常') ? 6 : 4);
  }
});

// Thrown by the callbacks of the two tests below: each leaves an exception
// that the engine would treat as uncaught if the dispatcher left it pending.
const THROWN = [['an Error', 'new Error(\'boom\')'], ['a number', '42'], ['undefined', 'undefined']];

test('a callback that throws: logged as a failed call, the exception cleared, the next call runs', () => {
  for (const [label, thrown] of THROWN) {
    vornLines();
    const thrower = new Function(`throw ${thrown};`);
    assert.doesNotThrow(() => host.vornCallInPlace(thrower, [['int', 1]], 't'), label);
    const lines = texts(vornLines());
    assert.ok(lines.includes('VornNapi: [主线程] JS方法调用失败 name=t, status=10'), `${label}: ${lines.join('\n')}`);
    assert.equal(lines.at(-1), 'VornNapi: [主线程] 通知工作线程执行完毕 name=t', label);
    let received;
    host.vornCallInPlace((...args) => { received = args; return 1; }, [['int', 2]], 'next');
    assert.deepEqual(received, [2], label);
  }
});

test('a queued callback that throws: logged, the next call still runs, no crash', () => {
  const result = runNode(`
    h.host.hilogEcho(false); h.host.hilogCapture(); h.host.vornInit();
    const thrown = [${THROWN.map(([, t]) => `() => { throw ${t}; }`).join(', ')}];
    thrown.forEach((thrower, i) => h.host.vornRegister('thrower' + i, thrower));
    h.host.vornRegister('after', () => { console.log('after ran'); return 1; });
    thrown.forEach((_, i) => h.host.vornQueue('thrower' + i, []));
    h.host.vornQueue('after', []);
    process.on('exit', () => console.log(JSON.stringify(
      h.host.hilogTake().filter((l) => l.tag === 'VornNapi' && l.level === 6).map((l) => l.text))));
  `);
  assert.equal(result.status, 0, result.stderr);
  const [ran, errors] = result.stdout.trim().split('\n');
  assert.equal(ran, 'after ran');
  assert.deepEqual(JSON.parse(errors), THROWN.map((_, i) => `VornNapi: [主线程] JS方法调用失败 name=thrower${i}, status=10`));
});

test('an empty argument converter: no call, tsfn released, worker told, process exits', () => {
  const result = runNode(`
    h.host.hilogEcho(false); h.host.hilogCapture(); h.host.vornInit();
    let called = 0;
    h.host.vornRegister('bare', () => { called += 1; return 1; });
    h.host.vornQueue('bare', [['int', 1]], { emptyConverter: true });
    h.host.vornQueue('bare', [['int', 2]]);
    setTimeout(() => console.log(JSON.stringify({ called,
      lines: h.host.hilogTake().filter((l) => l.tag === 'VornNapi').map((l) => l.text) })), 300);
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.ok(result.ms < stretched(3000), `exit took ${result.ms} ms`);
  const { called, lines } = JSON.parse(result.stdout);
  assert.equal(called, 1, 'only the second call ran: the worker was not held up');
  assert.ok(lines.includes('VornNapi: [主线程] 参数转换函数为空 name=bare'));
  const afterEmpty = lines.slice(lines.indexOf('VornNapi: [主线程] 参数转换函数为空 name=bare'));
  assert.ok(afterEmpty[1] !== 'VornNapi: [主线程] 通知工作线程执行完毕 name=bare', 'no notification line');
});
