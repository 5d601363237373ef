// The dispatcher's conversions under failing or lenient engines: a failed
// argument reaches JavaScript as undefined (or the call is dropped, never
// crashing), and a value of the wrong type is refused whatever the engine's
// readers accept.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runNode, buildDir } = require('./harness');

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
    assert.ok(result.ms < 5000, `${label}: took ${result.ms} ms (a thread-safe function left unreleased?)`);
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
function underLenientReaders(body) {
  const result = runNode(`h.host.hilogEcho(false); h.host.hilogCapture();\n${body}`, {
    env: { LD_AUDIT: audit, ZANTO_FAULT_FROM: 'libVornNapi:libzanto_napi:zanto_host', ZANTO_NAPI_LENIENT: '1' },
  });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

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
