// 2,000 thread-safe calls spread over every argument signature leave no
// call context behind, and the process's RSS stays flat after warm-up. On
// the scaled call timing (harness.js): the same calls, a tenth of the holds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, waitFor, collectGarbage, useScaledTiming } = require('./harness');
const { ENTRY_POINTS, MANAGERS, signatureOf } = require('../../scripts/entry_point_table');

useScaledTiming();

// One entry point per signature, each on its own engine thread (calls of a
// signature are serialised anyway).
const bySignature = new Map();
for (const entry of ENTRY_POINTS) if (!bySignature.has(signatureOf(entry[0]))) bySignature.set(signatureOf(entry[0]), entry);
const sample = { int: 7, long: 2n ** 33n, bool: true, text: 'memory-check-text' };
const callsOf = (count) => [...bySignature.values()].map(([entry, , , types]) =>
  Array.from({ length: count }, () => [entry, ...types.map((t) => sample[t])]));

// The JS engine's optimizing compiler pages its own code in (1-4 MiB of RSS,
// most of it the engine's binary) the first time it runs, which is no growth
// of the bridge's. On the shipped timing the first 200 calls took 2 s of the
// JS thread polling, which ran it before the baseline; on the scaled timing
// they take a tenth of that, so a hot loop runs it first.
function warmUpOptimizingCompiler() {
  let x = 0;
  const step = (i) => (x * 31 + i) % 1000003;
  for (let i = 0; i < 5e6; i += 1) x = step(i);
  return x;
}

async function rssAfterGc() {
  for (let i = 0; i < 3; i += 1) {
    collectGarbage();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return process.memoryUsage().rss;
}

test('2,000 thread-safe calls: contexts back to zero, RSS within 2 MiB', { timeout: 120000 }, async () => {
  host.hilogEcho(false);
  let delivered = 0;
  for (const [, manager, name] of ENTRY_POINTS) host.register(manager, name, () => { delivered += 1; });
  for (const manager of MANAGERS) host.setMainThreadId(manager, host.jsThreadId());
  const threads = bySignature.size;
  const perThread = Math.ceil(2000 / threads);
  const warmUp = 200;
  warmUpOptimizingCompiler();

  // One run, so the engine threads (their stacks and malloc arenas) live
  // through it as a real engine's do; RSS is taken after the first 200 calls.
  const running = host.engineRun(callsOf(perThread));
  await waitFor(() => delivered >= warmUp, 60000);
  const base = await rssAfterGc();
  await running;
  await waitFor(() => delivered === perThread * threads);
  const after = await rssAfterGc();

  assert.equal(host.liveCallContexts(), 0, 'every context was freed');
  const growthKiB = Math.round((after - base) / 1024);
  console.log(`memory: ${perThread * threads} thread-safe calls over ${threads} signatures; ` +
    `RSS ${Math.round(base / 1024)} KiB after ${warmUp}, ${Math.round(after / 1024)} KiB at the end (${growthKiB} KiB)`);
  // ASan's quarantine holds freed memory on purpose: RSS says nothing there.
  if (process.env.ZANTO_SANITIZER !== 'address') assert.ok(after - base <= 2 * 1024 * 1024, `RSS grew ${growthKiB} KiB`);
});
