// The dispatcher's conversions: deepCopyNapiValue, the converters both ways
// and their error lines; under failing or lenient engines a failed argument
// reaches JavaScript as undefined (or the call is dropped, never crashing),
// a failed creating call gives null, and a value of the wrong type is
// refused whatever the engine's readers accept.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { host, runNode, stretched, buildDir, watchDispatcher, underLenientReaders } = require('./harness');

const { vornLines, texts } = watchDispatcher();

const audit = path.join(buildDir, 'lib', 'libnapi_fault_audit.so');

test('a failed argument conversion reaches the callback as undefined, or drops the call', () => {
  // [label, arguments of the first call, injected faults, what the first call receives (null: dropped), lines]
  const cases = [
    ['first of two', [['int', 1], ['string', 'a']], 'napi_create_int32:0:1:9', [undefined, 'a'],
      ['VornNapi: [主线程] 参数[0]转换失败, 以undefined传入 name=probe']],
    ['middle of three', [['int', 1], ['int', 2], ['int', 3]], 'napi_create_int32:1:1:9', [1, undefined, 3],
      ['VornNapi: [主线程] 参数[1]转换失败, 以undefined传入 name=probe']],
    ['all of two', [['int', 1], ['int', 2]], 'napi_create_int32:0:2:9', [undefined, undefined],
      ['VornNapi: [主线程] 参数[0]转换失败, 以undefined传入 name=probe',
        'VornNapi: [主线程] 参数[1]转换失败, 以undefined传入 name=probe']],
    ['undefined unavailable too', [['string', 'a'], ['int', 1]], 'napi_create_int32:0:1:9,napi_get_undefined:0:1:9',
      null, ['VornNapi: [主线程] 参数[1]转换失败且无法以undefined代替, 放弃调用 name=probe, status=9']],
  ];
  for (const [label, args, faults, received, lines] of cases) {
    const result = runNode(`
      h.host.hilogEcho(false); h.host.hilogCapture(); h.host.vornInit();
      const calls = [];
      const logged = [];
      h.host.vornRegister('probe', (...a) => { calls.push(a); return 1; });
      h.host.vornQueue('probe', ${JSON.stringify(args)});
      h.host.vornQueue('probe', [['double', 2.5]]);  // the next call, unharmed
      const poll = setInterval(() => {
        logged.push(...h.host.hilogTake().filter((l) => l.tag === 'VornNapi'));
        if (calls.length === 0 || calls.at(-1)[0] !== 2.5) return;
        clearInterval(poll);
        console.log(JSON.stringify({ calls: calls.map((c) => c.map((v) => v === undefined ? '<undefined>' : v)),
          lines: logged.filter((l) => l.text.includes('转换失败')).map((l) => [l.level, l.text]) }));
      }, 5);
    `, { env: { LD_AUDIT: audit, ZANTO_FAULT_FROM: 'libVornNapi', ZANTO_NAPI_FAULTS: faults } });
    assert.equal(result.signal, null, `${label}: killed by ${result.signal}\n${result.stderr}`);
    assert.equal(result.status, 0, `${label}: ${result.stderr}`);
    assert.ok(result.ms < stretched(5000), `${label}: took ${result.ms} ms (a thread-safe function left unreleased?)`);
    const got = JSON.parse(result.stdout);
    const shown = (values) => values.map((v) => v === undefined ? '<undefined>' : v);
    const expected = received === null ? [[2.5]] : [shown(received), [2.5]];
    assert.deepEqual(got.calls, expected, label);
    const level = received === null ? 6 : 5;
    assert.deepEqual(got.lines, lines.map((text) => [level, text]), label);
  }
});

// [kind, value, expected {ok, out}, converter line or null]; `out` starts at
// the probe's sentinel (int 12345, double -1.5, bool true, string "unchanged").
const converterCases = [
  ['int', '42', { ok: false, out: 12345 }, '获取int32失败, status=6'],
  ['int', true, { ok: false, out: 12345 }, '获取int32失败, status=6'],
  ['double', '2.5', { ok: false, out: -1.5 }, '获取double失败, status=6'],
  ['double', false, { ok: false, out: -1.5 }, '获取double失败, status=6'],
  ['bool', 1, { ok: false, out: true }, '获取boolean失败, status=7'],
  ['bool', '', { ok: false, out: true }, '获取boolean失败, status=7'],
  ['string', 5, { ok: false, out: 'unchanged' }, '获取string长度失败, status=3'],
  ['string', true, { ok: false, out: 'unchanged' }, '获取string长度失败, status=3'],
  ['int', -7, { ok: true, out: -7 }, null],
  ['double', 2.5, { ok: true, out: 2.5 }, null],
  ['bool', false, { ok: true, out: false }, null],
  ['string', 'ab', { ok: true, out: 'ab' }, null],
];

// Runs `body` (which prints its findings as JSON) in a node whose Node-API
// readers, as seen from libVornNapi, the bridge and the addon, are lenient.

test('under lenient readers the dispatcher\'s converters still refuse a value of the wrong type', () => {
  const got = underLenientReaders(`
    const lenient = h.host.vornToJs('int', '42');  // the addon's own read: shows the switch is on
    const rows = ${JSON.stringify(converterCases)}.map(([kind, value]) => {
      h.host.hilogTake();
      const result = h.host.vornToCpp(kind, value);
      const lines = h.host.hilogTake().filter((l) => l.tag === 'VornNapiValueConverter').map((l) => [l.level, l.text]);
      return { result, lines };
    });
    console.log(JSON.stringify({ lenient, rows }));
  `);
  assert.equal(got.lenient, 42, 'the lenient readers are in place');
  converterCases.forEach(([kind, value, expected, line], i) => {
    const label = `${kind} from ${JSON.stringify(value)}`;
    assert.deepEqual(got.rows[i].result, expected, label);
    assert.deepEqual(got.rows[i].lines, line === null ? [] : [[6, line]], label);
  });
});

test('under lenient readers the bridge\'s int conversion still refuses a value of the wrong type', () => {
  const cases = [
    ['42', { ok: false, out: 12345, error: 'Expected number' }],
    [true, { ok: false, out: 12345, error: 'Expected number' }],
    [7, { ok: true, out: 7, error: null }],
  ];
  const got = underLenientReaders(`
    const lenient = h.host.vornToJs('int', '42');
    const rows = ${JSON.stringify(cases.map(([value]) => value))}.map((value) => {
      const { ok, out, error } = h.host.toCpp('int', value);
      return { ok, out, error: error === undefined ? null : error.message };
    });
    console.log(JSON.stringify({ lenient, rows }));
  `);
  assert.equal(got.lenient, 42, 'the lenient readers are in place');
  cases.forEach(([value, expected], i) => assert.deepEqual(got.rows[i], expected, JSON.stringify(value)));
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
