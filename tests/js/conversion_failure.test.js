// An argument that cannot become a JavaScript value never reaches the JS
// engine as a null handle: it arrives as undefined and the call still
// happens; when even undefined cannot be had, the call is dropped with a line.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runNode, buildDir, onlyOn, stretched } = require('./harness');

const audit = path.join(buildDir, 'lib', 'libnapi_fault_audit.so');
const DROPPED = '错误: 参数转换失败, 调用已丢弃';
// Longer than V8's string limit (just under 512 MiB). JavaScriptCore's is
// 2^31 - 1 characters, past what a test should allocate: there the failed
// string conversion is injected instead.
const HUGE = 'Buffer.alloc(600 * 2 ** 20, 0x61)';
const V8_ONLY = onlyOn(['node', 'deno'], 'a text over the string limit takes 2 GiB under JavaScriptCore');

// [what, the call as [entry, ...args] (JS source), form, faults, expected args received, expected JsFunction lines, options]
const cases = [
  ['a text over the string limit, direct', `['addDnsAddress', ${HUGE}]`, 'direct', null, [[undefined]], [], V8_ONLY],
  ['a text over the string limit, thread-safe', `['addDnsAddress', ${HUGE}]`, 'thread-safe', null, [[undefined]], [],
    V8_ONLY],
  // The strings made before the argument's: the JS-thread runner's name, at
  // registration (libzanto_tunnel's: the manager's constructor, and so its
  // virtual methods, are the library's), and in the thread-safe form the
  // call's own work name.
  ['a failed string conversion, direct', "['addDnsAddress', '10.0.0.1']", 'direct', 'napi_create_string_utf8:1:1:9',
    [[undefined]], []],
  ['a failed string conversion, thread-safe', "['addDnsAddress', '10.0.0.1']", 'thread-safe',
    'napi_create_string_utf8:2:1:9', [[undefined]], []],
  ['a failed int conversion, thread-safe', "['addAddress', 'eth0', 24]", 'thread-safe', 'napi_create_int32:0:1:9',
    [['eth0', undefined]], []],
  ['a failed int conversion, direct', "['addAddress', 'eth0', 24]", 'direct', 'napi_create_int32:0:1:9',
    [['eth0', undefined]], []],
  ['no undefined either, thread-safe', "['setMtu', 1400]", 'thread-safe',
    'napi_create_int32:0:1:9,napi_get_undefined:0:1:9', [], [DROPPED]],
  ['no undefined either, direct', "['setMtu', 1400]", 'direct',
    'napi_create_int32:0:1:9,napi_get_undefined:0:1:9', [], [DROPPED]],
];

for (const [what, call, form, faults, expectedArgs, expectedLines, options = {}] of cases) {
  test(what, options, () => {
    const env = faults === null ? {} : { LD_AUDIT: audit, ZANTO_FAULT_FROM: 'libzanto_', ZANTO_NAPI_FAULTS: faults };
    const result = runNode(`
      h.host.hilogCapture();
      h.host.hilogEcho(false);
      const f = h.recorder();
      const call = ${call};
      h.host.register('VpnManger', { addDnsAddress: 'addDnsAddress', addAddress: 'addAddress', setMtu: 'setMtu' }[call[0]], f);
      const report = () => console.log(JSON.stringify({
        args: f.calls.map((c) => c.args.map((a) => (a === undefined ? '<undefined>' : a))),
        lines: h.takeLines().map((l) => l.text) }));
      if (${JSON.stringify(form)} === 'direct') {
        h.host.setMainThreadId('VpnManger', h.host.jsThreadId());
        h.host.callOnJsThread(call);
        report();
      } else {
        // The JS thread may still be converting a long text when the engine's
        // call is back (under the emulator, longer than its hold): wait for
        // the calls expected, then as long again for any call too many.
        h.host.engineRun([[call]])
          .then(() => h.waitFor(() => f.calls.length >= ${expectedArgs.length}, h.stretched(5000)).catch(() => {}))
          .then(() => setTimeout(report, 50));
      }
    `, { env, timeoutMs: stretched(60000) });
    assert.equal(result.signal, null, `killed by ${result.signal}\n${result.stderr.slice(-2000)}`);
    assert.equal(result.status, 0, result.stderr.slice(-2000));
    const got = JSON.parse(result.stdout);
    assert.deepEqual(got.args, expectedArgs.map((args) => args.map((a) => (a === undefined ? '<undefined>' : a))));
    assert.deepEqual(got.lines, expectedLines);
  });
}
