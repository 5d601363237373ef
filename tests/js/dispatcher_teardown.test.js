// The dispatcher's environment: initEnvironment makes the JS thread the main
// thread, from a worker and back again across the worker's teardown; and
// process exit never hangs on the dispatcher.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, runNode, stretched } = require('./harness');

const harnessPath = JSON.stringify(require.resolve('./harness'));

host.hilogEcho(false);
host.hilogCapture();
host.vornInit();

test('the JS thread is the main thread once initEnvironment ran', () => {
  assert.equal(host.vornIsMainThread(), true);
});

test('initEnvironment on the main thread, in a worker, then on the main thread again only overwrites', () => {
  const result = runNode(`
    h.host.hilogEcho(false);
    const { Worker } = require('node:worker_threads');
    h.host.vornInit();
    const worker = new Worker(\`
      const h = require(\${JSON.stringify(${harnessPath})});
      h.host.vornInit();
      require('node:worker_threads').parentPort.postMessage(h.host.vornIsMainThread());
      setInterval(() => {}, 1000);
    \`, { eval: true });
    const ran = [];
    const until = (count) => new Promise((resolve) => {
      const poll = setInterval(() => { if (ran.length >= count) { clearInterval(poll); resolve(); } }, 2);
    });
    worker.once('message', async (workerWasMain) => {
      const mainAfterWorker = h.host.vornIsMainThread();
      h.host.vornInit();  // the main thread again
      h.host.vornRegister('again', (n) => { ran.push(n); return 1; });
      h.host.vornQueue('again', [['int', 1]]);
      await until(1);
      await worker.terminate();  // the worker's env goes; the main thread's stays
      h.host.vornQueue('again', [['int', 2]]);
      await until(2);
      console.log(JSON.stringify({ workerWasMain, mainAfterWorker, mainAgain: h.host.vornIsMainThread(), ran }));
    });
  `);
  assert.equal(result.signal, null, `killed by ${result.signal}\n${result.stderr}`);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout),
    { workerWasMain: true, mainAfterWorker: false, mainAgain: true, ran: [1, 2] });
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
    assert.ok(result.ms < stretched(2000), `${name}: exit took ${result.ms} ms`);
  }
});
