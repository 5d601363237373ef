// Direct and thread-safe call forms deliver every argument signature
// in order and with the right JS types, with the global object as `this`.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder, waitFor, takeLines, runNode, stretched } = require('./harness');

// entry point, arguments as the engine passes them, what JS must receive
const cases = [
  ['testManagerNoArgs', [], []],
  ['testManagerInt', [7], [7]],
  ['testManagerInt', [-2147483648], [-2147483648]],
  ['testManagerText', ['a'], ['a']],
  ['testManagerText', ['héllo ✓ 漢字'], ['héllo ✓ 漢字']],
  ['testManagerText', [null], ['']],
  ['testManagerText', [''], ['']],
  ['testManagerMutableText', ['seed-42'], ['seed-42']],
  ['testManagerTextAsString', ['as string'], ['as string']],
  ['testManagerTextAsString', [null], ['']],
  ['testManagerIntInt', [1, 2], [1, 2]],
  ['testManagerTextInt', ['eth0', 24], ['eth0', 24]],
  ['testManagerTextTextBool', ['10.0.0.0', '255.0.0.0', true], ['10.0.0.0', '255.0.0.0', true]],
  ['testManagerTextTextBool', ['a', null, false], ['a', '', false]],
  ['testManagerIntLongTextText', [3, 2n ** 40n, 'u', 'v'], [3, 2 ** 40, 'u', 'v']],
  ['testManagerIntLongTextText', [-1, -(2n ** 62n), '', 'x'], [-1, -(2 ** 62), '', 'x']],
];

const entries = [...new Set(cases.map(([entry]) => entry))];
const received = Object.fromEntries(entries.map((entry) => [entry, recorder()]));
for (const entry of entries) host.register('TestManager', entry, received[entry]);
const allCalls = () => entries.flatMap((entry) => received[entry].calls.map((call) => ({ entry, ...call })));
const reset = () => entries.forEach((entry) => received[entry].calls.splice(0));

host.hilogCapture();

test('direct form: called at once on the JS thread, arguments in order, global `this`', () => {
  host.setMainThreadId('TestManager', host.jsThreadId());
  reset();
  for (const [entry, args] of cases) host.callOnJsThread([entry, ...args]);
  const calls = allCalls().sort((a, b) => a.at - b.at);
  assert.equal(calls.length, cases.length);
  cases.forEach(([entry, , expected], i) => {
    assert.equal(calls[i].entry, entry);
    assert.deepEqual(calls[i].args, expected, entry);
    assert.equal(calls[i].self, globalThis);
  });
  assert.deepEqual(takeLines(), [], 'the direct form logs nothing');
});

test('thread-safe form from an engine thread: same values, each call waits 100 ms', async () => {
  host.setMainThreadId('TestManager', host.jsThreadId());
  reset();
  const [records] = await host.engineRun([cases.map(([entry, args]) => [entry, ...args])]);
  await waitFor(() => allCalls().length === cases.length);
  const calls = allCalls().sort((a, b) => a.at - b.at);
  cases.forEach(([entry, , expected], i) => {
    assert.equal(calls[i].entry, entry);
    assert.deepEqual(calls[i].args, expected, entry);
    assert.equal(calls[i].self, globalThis);
    assert.ok(records[i].end - records[i].start >= 99, `${entry} returned after ${records[i].end - records[i].start} ms`);
    assert.ok(calls[i].at >= records[i].start, 'the callback runs after the call started');
  });
  assert.notEqual(records[0].threadId, host.jsThreadId());
  assert.deepEqual(takeLines(), [], 'a successful call logs nothing');
});

test('mainThreadId 0: a call on the JS thread takes the thread-safe form', async () => {
  host.setMainThreadId('TestManager', 0);
  reset();
  const record = host.callOnJsThread(['testManagerTextInt', 'inline', 5]);
  assert.ok(record.end - record.start >= 99, 'the caller waited 100 ms');
  assert.equal(received.testManagerTextInt.calls.length, 0, 'the callback is queued, not called in place');
  await waitFor(() => received.testManagerTextInt.calls.length === 1);
  assert.deepEqual(received.testManagerTextInt.calls[0].args, ['inline', 5]);
});

test('texts are copied: the engine may free them as soon as the call returns', async () => {
  // The engine thread takes the const char* signature's lock first; the JS
  // thread then blocks on the same lock and runs the engine's queued steps
  // while it waits, so neither callback runs before the engine has freed
  // (and scribbled over) its buffer.
  host.setMainThreadId('TestManager', 0);
  reset();
  const engine = host.engineRun([[['testManagerText', 'engine text']]]);
  const until = Date.now() + 60;
  while (Date.now() < until); // let the engine thread take the lock
  const jsRecord = host.callOnJsThread(['testManagerText', 'js text']);
  const [[engineRecord]] = await engine;
  await waitFor(() => received.testManagerText.calls.length === 2);
  assert.deepEqual(received.testManagerText.calls.map((c) => c.args[0]).sort(), ['engine text', 'js text']);
  assert.ok(jsRecord.start < engineRecord.end, 'the two calls overlapped');
  assert.deepEqual(takeLines(), []);
});

test('node exits by itself after thread-safe calls', () => {
  const result = runNode(`
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    h.host.engineRun([[['testManagerInt', 1], ['testManagerInt', 2]], [['testManagerInt', 3]]]).then(() =>
      h.waitFor(() => f.calls.length === 3)).then(() => console.log('delivered', f.calls.length));
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /delivered 3/);
  assert.ok(result.ms < stretched(5000), `exit took ${result.ms} ms`);
});

test('an env\'s later records may be added on another thread: both forms reach them', () => {
  // The worker registers one record (its env's first, on its JS thread) and
  // references a second callback; the main thread adds that record, which
  // must make no Node-API call for the worker's env (Node aborts on one).
  const result = runNode(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const h = require(\${JSON.stringify(require.resolve('./harness', { paths: [${JSON.stringify(__dirname)}] }))});
      const calls = [];
      h.host.register('TestManager', 'testManagerNoArgs', () => {});
      h.host.stashRecord('testManagerInt', (n) => calls.push(n));
      parentPort.postMessage('stashed');
      parentPort.once('message', () => {
        h.host.setMainThreadId('TestManager', h.host.jsThreadId());
        h.host.callOnJsThread(['testManagerInt', 2]);
        parentPort.postMessage(calls);
      });
    \`, { eval: true });
    worker.once('message', () => {
      h.host.addStashedRecord('TestManager');
      h.host.engineRun([[['testManagerInt', 1]]]).then(() => {
        worker.once('message', (calls) => { console.log(JSON.stringify(calls)); process.exit(0); });
        worker.postMessage('go');
      });
    });`);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), [1, 2], 'the engine\'s call, then the direct one');
});

test('two modules registering on one JS thread: each env\'s calls arrive in time', () => {
  // Each Node-API module has an env of its own, both on this thread: the
  // front end's module registers first (through NapiHelper), then the host.
  const result = runNode(`
    const { frontend } = require(${JSON.stringify(require.resolve('../../roles/load_addon'))});
    frontend.registerCallbacks('NapiHelper', { secondModule: () => {} });
    const f = h.recorder();
    h.host.register('TestManager', 'testManagerInt', f);
    h.host.engineRun([[['testManagerInt', 7]]]).then(([[record]]) => h.waitFor(() => f.calls.length === 1).then(() =>
      console.log(JSON.stringify({ held: record.end - record.start, args: f.calls[0].args }))));`);
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  assert.deepEqual(got.args, [7]);
  assert.ok(got.held < 1000, `the call held its engine thread ${got.held} ms`);
});

// What a callback throws, as the line that says it must show it, in both
// call forms; each throw is cleared, reaches neither the engine nor
// 'uncaughtException', and the next call still arrives.
test('a callback that throws: its name and what it threw reach HiLog, in both forms, and later calls arrive', () => {
  const long = 'é'.repeat(600);  // 1,200 bytes: cut at a character's start, "…" within the 1,024
  const throws = [
    ["new Error('no route to 10.0.0.0')", 'Error: no route to 10.0.0.0'],
    ["new TypeError('bad state')", 'TypeError: bad state'],
    ["'just a string'", 'just a string'],
    ['42', 'a number'],
    ['undefined', 'undefined'],
    ["Object.defineProperty(new Error('x'), 'message', { get() { throw new Error('getter'); } })", 'Error'],
    [`new Error(${JSON.stringify(long)})`, `Error: ${'é'.repeat(507)}…`],
    ["new Error('a\\u0000b')", 'Error: a b'],  // a NUL would end the line
  ];
  const result = runNode(`
    h.host.hilogCapture(); h.host.hilogEcho(false);
    let uncaught = 0;
    process.on('uncaughtException', () => { uncaught += 1; });
    const throws = [${throws.map(([expression]) => `() => { throw ${expression}; }`).join(', ')}];
    let next = 0;
    const after = [];
    h.host.register('TestManager', 'testManagerInt', (v) => { if (v < 0) after.push(v); else throws[v](); });
    (async () => {
      const lines = {};
      for (const form of ['direct', 'thread-safe']) {
        for (let i = 0; i < throws.length; i += 1) {
          if (form === 'direct') {
            h.host.setMainThreadId('TestManager', h.host.jsThreadId());
            h.host.callOnJsThread(['testManagerInt', i]);
            h.host.callOnJsThread(['testManagerInt', -1]);
          } else {
            h.host.setMainThreadId('TestManager', 0);
            await h.host.engineRun([[['testManagerInt', i], ['testManagerInt', -2]]]);
            await h.waitFor(() => after.filter((v) => v === -2).length === i + 1, 10000);
          }
        }
        lines[form] = h.takeLines().map((l) => l.text);
      }
      console.log(JSON.stringify({ lines, after: after.length, uncaught }));
    })();
  `);
  assert.equal(result.status, 0, result.stderr);
  const got = JSON.parse(result.stdout);
  const said = (text) => `错误: JS回调抛出异常: testManagerInt: ${text}`;
  assert.deepEqual(got.lines.direct, throws.map(([, text]) => said(text)));
  // The thread-safe form's own line stays, the new one beside it.
  assert.deepEqual(got.lines['thread-safe'].filter((l) => !l.startsWith('JS函数调用失败, status=')),
    throws.map(([, text]) => said(text)));
  assert.equal(got.lines['thread-safe'].filter((l) => l.startsWith('JS函数调用失败, status=')).length, throws.length);
  assert.equal(got.after, 2 * throws.length, 'every call after a throw arrived');
  assert.equal(got.uncaught, 0);
  assert.ok(got.lines.direct.every((line) => Buffer.byteLength(line) <= Buffer.byteLength(said('')) + 1024));
});

test('a nameless record that throws is said as "unknown", as its thread-safe function is named', () => {
  const result = runNode(`
    h.host.hilogCapture(); h.host.hilogEcho(false);
    h.host.register('TestManager', 'testManagerInt', () => { throw new Error('nameless'); }, { nullName: true });
    (async () => {
      h.host.setMainThreadId('TestManager', h.host.jsThreadId());
      h.host.callOnJsThread(['testManagerInt', 1]);
      h.host.setMainThreadId('TestManager', 0);
      await h.host.engineRun([[['testManagerInt', 2]]]);
      await new Promise((resolve) => setTimeout(resolve, 200));
      console.log(JSON.stringify(h.takeLines().map((l) => l.text).filter((t) => t.startsWith('错误: JS回调'))));
    })();
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), Array(2).fill('错误: JS回调抛出异常: unknown: Error: nameless'));
});
