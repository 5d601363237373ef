// libVornNapi from JavaScript: producers on both threads, callJsCallBack's
// confirmation and release paths, deepCopyNapiValue, the converters, exit.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { host, recorder, waitFor, runNode, buildDir } = require('./harness');

host.hilogEcho(false);
host.hilogCapture();
host.vornInit();
const vornLines = () => host.hilogTake().filter((l) => l.tag === 'VornNapi' && l.domain === 0xD000000);
const texts = (lines) => lines.map((l) => l.text);

test('the JS thread is the main thread once initEnvironment ran', () => {
  assert.equal(host.vornIsMainThread(), true);
});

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
  assert.ok(result.ms < 3000, `exit took ${result.ms} ms`);
  const { called, lines } = JSON.parse(result.stdout);
  assert.equal(called, 1, 'only the second call ran: the worker was not held up');
  assert.ok(lines.includes('VornNapi: [主线程] 参数转换函数为空 name=bare'));
  const afterEmpty = lines.slice(lines.indexOf('VornNapi: [主线程] 参数转换函数为空 name=bare'));
  assert.ok(afterEmpty[1] !== 'VornNapi: [主线程] 通知工作线程执行完毕 name=bare', 'no notification line');
});

test('deepCopyNapiValue copies primitives and stops at the first bad one', () => {
  const cases = [
    // values, null handle at, status, copies
    [['text', 42.5, true, undefined, null], -1, 0, ['text', 42.5, true, undefined, null]],
    [[''], -1, 0, ['']],
    [['ab\0cd', 'ünï 漢字'], -1, 0, ['ab', 'ünï 漢字']],
    [[], -1, 0, []],
    [['a', 1, {}, 'never'], -1, 1, ['a', 1, '<null handle>', '<null handle>']],
    [['a', 1, () => 0], -1, 1, ['a', 1, '<null handle>']],
    [['a', 1, Symbol('s')], -1, 1, ['a', 1, '<null handle>']],
    [['a', 1, 5n], -1, 1, ['a', 1, '<null handle>']],
    [['x', 'y'], 0, 1, ['<null handle>', '<null handle>']],
  ];
  for (const [values, nullAt, status, copies] of cases) {
    vornLines();
    const got = host.vornDeepCopy(values, nullAt);
    const label = values.map((v) => typeof v).join();
    assert.equal(got.status, status, label);
    assert.deepEqual(got.copies, copies, label);
    const lines = texts(vornLines());
    if (status === 0) {
      assert.ok(lines.includes(`VornNapi: 参数深拷贝成功, 参数数量=${values.length}`));
      assert.equal(lines.at(-1), `VornNapi: 深拷贝后所有参数验证成功, 参数数量=${values.length}`);
    }
  }
  vornLines();
  host.vornDeepCopy(['text', 2, false, undefined, null, '']);
  const verified = texts(vornLines()).filter((l) => l.includes('深拷贝后验证成功'));
  assert.deepEqual(verified, [
    'VornNapi: 深拷贝后验证成功, 参数[0] = 字符串, 长度=4, 内容=text',
    'VornNapi: 深拷贝后验证成功, 参数[1] = 数字, 值=2.000000',
    'VornNapi: 深拷贝后验证成功, 参数[2] = 布尔值, 值=false',
    'VornNapi: 深拷贝后验证成功, 参数[3] = undefined',
    'VornNapi: 深拷贝后验证成功, 参数[4] = null',
    'VornNapi: 深拷贝后验证成功, 参数[5] = 字符串, 长度=0',
  ]);
  host.vornDeepCopy([{}], -1);
  assert.ok(texts(vornLines()).includes('VornNapi: 不支持的参数类型, index=0, type=6'));
  host.vornDeepCopy(['a'], 0);
  assert.ok(texts(vornLines()).includes('VornNapi: 源参数[0]为null'));
});

test('converters: values both ways, and an error line for each mismatch', () => {
  assert.deepEqual(host.vornToCpp('int', 7), { ok: true, out: 7 });
  assert.deepEqual(host.vornToCpp('double', 2.5), { ok: true, out: 2.5 });
  assert.deepEqual(host.vornToCpp('bool', false), { ok: true, out: false });
  assert.deepEqual(host.vornToCpp('string', ''), { ok: true, out: '' });
  assert.deepEqual(host.vornToCpp('string', 'ü\0z'), { ok: true, out: 'ü\0z' });
  assert.equal(host.vornToJs('string', 'a\0b'), 'a\0b', 'the whole string, NUL included');
  assert.equal(host.vornToJs('int', -3), -3);
  assert.equal(host.vornToJs('bool', true), true);
  host.hilogTake();
  const mismatches = [
    ['int', 'x', 12345, '获取int32失败, status=6'],
    ['double', 'x', -1.5, '获取double失败, status=6'],
    ['bool', 1, true, '获取boolean失败, status=7'],
    ['string', 1, 'unchanged', '获取string长度失败, status=3'],
  ];
  for (const [kind, value, unchanged, line] of mismatches) {
    assert.deepEqual(host.vornToCpp(kind, value), { ok: false, out: unchanged });
    const lines = host.hilogTake().filter((l) => l.tag === 'VornNapiValueConverter');
    assert.deepEqual(lines.map((l) => [l.level, l.domain, l.text]), [[6, 0xD000000, line]]);
  }
});

test('converters: failures of the creating calls are logged and give null', () => {
  const audit = path.join(buildDir, 'lib', 'libnapi_fault_audit.so');
  const result = runNode(`
    h.host.hilogEcho(false); h.host.hilogCapture();
    const made = [['int', 1], ['double', 1.5], ['bool', true], ['string', 's']].map(([k, v]) => h.host.vornToJs(k, v));
    const read = h.host.vornToCpp('string', 'abc');
    console.log(JSON.stringify({ made, read,
      lines: h.host.hilogTake().filter((l) => l.tag === 'VornNapiValueConverter').map((l) => l.text) }));
  `, { env: { LD_AUDIT: audit, ZANTO_FAULT_FROM: 'libVornNapi',
    ZANTO_NAPI_FAULTS: 'napi_create_int32:0:1:9,napi_create_double:0:1:9,napi_get_boolean:0:1:9,' +
      'napi_create_string_utf8:0:1:9,napi_get_value_string_utf8:1:1:9' } });
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  assert.deepEqual(got.made, ['<null handle>', '<null handle>', '<null handle>', '<null handle>']);
  assert.deepEqual(got.read, { ok: false, out: 'unc' }, 'resized to 3 bytes, then the read failed');
  assert.deepEqual(got.lines, ['创建int32失败, status=9', '创建double失败, status=9', '创建boolean失败, status=9',
    '创建string失败, status=9', '获取string内容失败, status=9']);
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

test('process exit never hangs on the dispatcher', () => {
  const scenarios = [
    ['idle', `h.host.vornInit();`],
    ['calls still queued', `
      h.host.vornInit();
      h.host.vornRegister('slow', () => { const t = Date.now() + 20; while (Date.now() < t); return 1; });
      for (let i = 0; i < 50; i += 1) h.host.vornQueue('slow', [['int', i]]);
      setTimeout(() => process.exit(0), 30);`],
    ['a task waiting for a completion that never comes', `
      h.host.vornInit();
      h.host.vornRegister('late', () => 1);
      h.host.vornQueue('late', []);
      process.exit(0); // before the JS thread could run the callback`],
    ['engine producers still queueing', `
      h.host.vornInit();
      h.host.vornRegister('busy', () => 1);
      h.host.vornQueueFromEngine(Array.from({ length: 200 }, (_, i) => ['busy', [['int', i]]]));
      setTimeout(() => process.exit(0), 5);`],
  ];
  for (const [name, script] of scenarios) {
    const result = runNode(script);
    assert.equal(result.status, 0, `${name}: ${result.stderr}`);
    assert.equal(result.signal, null, name);
    assert.ok(result.ms < 2000, `${name}: exit took ${result.ms} ms`);
  }
});
