// Node processes that make thread-safe and dispatcher calls end by
// themselves, quickly and without a crash, however they end: naturally,
// through process.exit() while engine threads are still calling (or while
// calls handed off to a busy JS thread are pending), or by
// tearing down a worker env whose callbacks the engine keeps calling.
// Every process runs on the scaled call timing (harness.js).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, stretched, scaledTiming } = require('./harness');

const T = scaledTiming();

const setup = `
  h.host.hilogEcho(false);
  const { ENTRY_POINTS, MANAGERS } = require(${JSON.stringify(require.resolve('../../scripts/entry_point_table'))});
  for (const [, manager, name] of ENTRY_POINTS) h.host.register(manager, name, () => 1);
  for (const manager of MANAGERS) h.host.setMainThreadId(manager, h.host.jsThreadId());
  h.host.vornInit();
  h.host.vornRegister('onQueued', () => 1);
  const plan = (calls) => Array.from({ length: 4 }, (_, t) => Array.from({ length: calls }, (_, i) =>
    ['tunnelUpdateStatus', 'tun' + t, i, t]).concat([['setMtu', 1400], ['notifyAuthResponse', 1, 2n ** 40n, 'a', 'b']]));
`;

const ways = {
  naturally: `${setup}
    Promise.all([h.host.engineRun(plan(2)),
      h.host.vornQueueFromEngine([['onQueued', [['int', 1]]], ['onQueued', [['int', 2]]]])])
      .then(() => console.log('END', Date.now()));`,
  'process.exit() while engine threads call': `${setup}
    h.host.engineRun(plan(40));
    h.host.vornQueueFromEngine(Array.from({ length: 50 }, (_, i) => ['onQueued', [['int', i]]]));
    setTimeout(() => { console.log('END', Date.now()); process.exit(0); }, 150);`,
  // Calls whose callbacks are missing return at once: the engine threads are
  // inside entry points the whole time the process exits.
  'process.exit() while engine threads call in a tight loop': `
    h.host.lingerAtExit(50);
    h.host.hilogEcho(false);
    h.host.engineRun(Array.from({ length: 4 }, (_, t) => Array.from({ length: 100000 }, (_, i) =>
      (i % 2 ? ['setMtu', i] : ['tunnelUpdateStatus', 'tun' + t, i, t]))));
    setTimeout(() => { console.log('END', Date.now()); process.exit(0); }, 30);`,
  // The managers exist (registration) before the engine's first call, which
  // it makes only while the process exits.
  'first engine calls while the process exits': `
    h.host.lingerAtExit(300);
    h.host.hilogEcho(false);
    h.host.registerLogFunction('onLog', () => 1);
    h.host.register('VpnManger', 'setMtu', () => 1);
    h.host.engineRun(Array.from({ length: 6 }, (_, t) =>
      Array.from({ length: (t + 1) * 3000 }, () => ['quenra_log', 'x'])
        .concat(Array.from({ length: 2000 }, (_, i) => (i % 2 ? ['setMtu', i] : ['get_strongswan_debug_path'])))));
    setTimeout(() => { console.log('END', Date.now()); process.exit(0); }, 5);`,
  // The JS thread answers only past the wait limit: the engine's calls are
  // handed off, some queued for it, some still in their signature's line,
  // when it exits.
  'process.exit() with handed-off calls pending': `${setup}
    h.host.engineRun(plan(3));
    const until = Date.now() + ${T.stallMs(1)};
    while (Date.now() < until);
    console.log('END', Date.now());
    process.exit(0);`,
  'worker env torn down under the engine': `
    h.host.hilogEcho(false);
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const h = require(\${JSON.stringify(${JSON.stringify(require.resolve('./harness'))})});
      h.host.hilogEcho(false);
      for (const name of ['addDnsAddress', 'setMtu', 'createVpn']) h.host.register('VpnManger', name, () => 1);
      require('node:worker_threads').parentPort.postMessage('registered');
      setInterval(() => {}, 1000);
    \`, { eval: true });
    worker.once('message', () => {
      const running = h.host.engineRun(Array.from({ length: 3 }, () =>
        Array.from({ length: 6 }, (_, i) => [['addDnsAddress', '10.0.0.' + i], ['setMtu', 1400 + i], ['createVPN']][i % 3])));
      setTimeout(() => worker.terminate(), 120);
      running.then(() => console.log('END', Date.now()));
    });`,
};

test('repeated processes end by themselves within 2 s, whichever way they end', { timeout: 180000 }, () => {
  // By default two rounds of every way, as 15 s gave on the shipped timing.
  const budgetMs = Number(process.env.ZANTO_EXIT_BUDGET_MS || 5000);
  const started = Date.now();
  const runs = Object.fromEntries(Object.keys(ways).map((w) => [w, []]));
  while (Date.now() - started < budgetMs) {
    for (const [way, script] of Object.entries(ways)) {
      const result = runNode(`h.useScaledTiming();\n${script}`, { timeoutMs: stretched(15000) });
      const ended = Date.now();
      assert.equal(result.signal, null, `${way}: killed by ${result.signal}\n${result.stderr}`);
      assert.equal(result.status, 0, `${way}: status ${result.status}\n${result.stderr}`);
      // A report from a thread that races the exit may be cut short, and the
      // exit status then says nothing of it.
      assert.doesNotMatch(result.stderr, /ERROR: AddressSanitizer|runtime error:/, `${way}:\n${result.stderr}`);
      const mark = /^END (\d+)$/m.exec(result.stdout);
      assert.ok(mark, `${way}: the script did not reach its end`);
      runs[way].push(ended - Number(mark[1]));
    }
  }
  for (const [way, times] of Object.entries(runs)) {
    const worst = Math.max(...times);
    console.log(`exit safety: ${way}: ${times.length} runs, exit took at worst ${worst} ms, ` +
      `median ${times.sort((a, b) => a - b)[times.length >> 1]} ms`);
  }
  for (const [way, times] of Object.entries(runs)) assert.ok(Math.max(...times) < stretched(2000), `${way}: ${Math.max(...times)} ms`);
});
