// Node-API failures injected into libzanto_napi's calls (through an LD_AUDIT
// module: it carries the thread-safe form's steps for every signature) give
// the thread-safe form's exact lines and outcomes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runNode, stretched, timedCheck, buildDir } = require('./harness');

const audit = path.join(buildDir, 'lib', 'libnapi_fault_audit.so');

// One engine-thread call of testManagerInt(1) in a fresh node process whose
// libzanto_napi calls fail as `faults` says (name:skip:count:status[:stride]).
function callWithFaults(faults) {
  const result = runNode(`
    h.host.hilogCapture();
    h.host.hilogEcho(false);
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    h.host.engineRun([[['testManagerInt', 1]]]).then(async ([[r]]) => {
      await new Promise((resolve) => setTimeout(resolve, 50));
      console.log(JSON.stringify({ ms: r.end - r.start, lines: h.takeLines().map((l) => [l.level, l.text]),
                                   calls: f.calls.map((c) => c.args) }));
    });
  `, { env: { LD_AUDIT: audit, ZANTO_FAULT_FROM: 'libzanto_napi', ZANTO_NAPI_FAULTS: faults } });
  assert.equal(result.status, 0, `${faults}: ${result.stderr}`);
  assert.ok(result.ms < stretched(5000), `${faults}: the process took ${result.ms} ms to exit`);
  return JSON.parse(result.stdout);
}

const E = 6, W = 5, I = 4; // HiLog levels
const S = 9; // injected status: napi_generic_failure

// faults, expected lines, delivered?, [min, max] ms the caller is held.
// The JS-thread runner's own calls come first in each count: its probe
// (napi_get_reference_value) before every job it runs, so a validation's
// lookups are every other call; its resource name and its wake function at
// the registration (napi_create_string_utf8, napi_create_threadsafe_function);
// its wake (the first napi_call_threadsafe_function).
const scenarios = [
  ['napi_get_reference_value:1:1:9',
    [[E, `错误: 无法获取回调函数引用, status=${S}, 重试次数=0`], [I, '回调函数获取成功，重试了1次']], true, [100, 400]],
  ['napi_get_reference_value:1:3:9:2',
    [0, 1, 2].map((i) => [E, `错误: 无法获取回调函数引用, status=${S}, 重试次数=${i}`]), false, [2, 90]],
  ['napi_typeof:0:2:9',
    [[E, `错误: 回调函数类型检查失败, status=${S}, 重试次数=0`], [E, `错误: 回调函数类型检查失败, status=${S}, 重试次数=1`],
     [I, '回调函数获取成功，重试了2次']], true, [100, 400]],
  ['napi_typeof:0:3:9',
    [0, 1, 2].map((i) => [E, `错误: 回调函数类型检查失败, status=${S}, 重试次数=${i}`]), false, [2, 90]],
  ['napi_get_global:0:1:9', [[E, `错误: 无法获取全局对象, status=${S}`]], false, [0, 90]],
  ['napi_create_string_utf8:1:1:9', [[E, `错误: 创建workName失败, status=${S}`]], false, [0, 90]],
  ['napi_create_threadsafe_function:1:1:9', [[E, `错误: 创建线程安全函数失败, status=${S}`]], false, [0, 90]],
  // The wake refused: no JS thread; the call's own thread-safe function comes second.
  ['napi_call_threadsafe_function:0:1:9', [[E, '错误: JS线程不可用, 调用已丢弃: testManagerInt']], false, [0, 90]],
  ['napi_call_threadsafe_function:1:1:9', [[E, `错误: 调用线程安全函数失败, status=${S}`]], false, [100, 400]],
  // The second napi_get_global is callJs's, on the JS thread.
  ['napi_get_global:1:1:9', [[E, `获取全局对象失败, status=${S}`]], false, [100, 400]],
];

test('injected Node-API failures: exact lines, outcome, and a process that still exits', (t) => {
  for (const [faults, lines, delivered, [min, max]] of scenarios) {
    const got = callWithFaults(faults);
    assert.deepEqual(got.lines, lines, faults);
    assert.deepEqual(got.calls, delivered ? [[1]] : [], faults);
    timedCheck(t, 'a 100 ms hold is told from none by 10 ms',
      () => assert.ok(got.ms >= min && got.ms < max, `${faults}: the caller was held ${got.ms} ms`));
  }
});
