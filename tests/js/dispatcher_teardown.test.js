// The dispatcher across env teardown and re-initialisation: initEnvironment
// from a worker and back again.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode } = require('./harness');

const harnessPath = JSON.stringify(require.resolve('./harness'));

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
