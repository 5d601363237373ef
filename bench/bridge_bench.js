// `make bench`: the bridge's call forms against raw Node-API baselines built
// and measured in the same run. Prints `bench NAME VALUE` lines.
'use strict';
const { host } = require('../host/load_addon');

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function main() {
  host.hilogEcho(false);
  const noop = () => {};
  host.register('TestManager', 'spineTextInt', noop);
  host.setMainThreadId('TestManager', host.jsThreadId());
  const direct = host.benchDirect(noop, 20000);
  console.log(`bench direct_ns ${direct.bridgeNs.toFixed(1)}`);
  console.log(`bench direct_raw_ns ${direct.rawNs.toFixed(1)}`);
  console.log(`bench direct_vs_raw ${(direct.bridgeNs / direct.rawNs).toFixed(3)}`);

  // Thread-safe form: engine thread call -> start of the JS callback.
  // Each sample holds its caller 100 ms in both forms; the first few warm up.
  const warmUp = 3;
  const samples = Number(process.env.BENCH_TSFN_SAMPLES || 100) + warmUp;
  const arrivals = [];
  host.register('TestManager', 'spineInt', () => arrivals.push(host.nowMs()));
  const [records] = await host.engineRun([Array.from({ length: samples }, (_, i) => ['spineInt', i])]);
  while (arrivals.length < samples) await new Promise((resolve) => setTimeout(resolve, 5));
  const bridge = records.map((r, i) => arrivals[i] - r.start).slice(warmUp).sort((a, b) => a - b);

  const rawArrivals = [];
  const starts = await host.benchRawTsfn(() => rawArrivals.push(host.nowMs()), samples);
  const raw = starts.map((s, i) => rawArrivals[i] - s).slice(warmUp).sort((a, b) => a - b);

  const us = (ms) => (ms * 1000).toFixed(1);
  console.log(`bench tsfn_p50_us ${us(percentile(bridge, 50))}`);
  console.log(`bench tsfn_p99_us ${us(percentile(bridge, 99))}`);
  console.log(`bench tsfn_raw_p50_us ${us(percentile(raw, 50))}`);
  console.log(`bench tsfn_raw_p99_us ${us(percentile(raw, 99))}`);
  console.log(`bench tsfn_p50_vs_raw ${(percentile(bridge, 50) / percentile(raw, 50)).toFixed(3)}`);
  console.log(`bench tsfn_p99_vs_raw ${(percentile(bridge, 99) / percentile(raw, 99)).toFixed(3)}`);
}

// Dispatcher: calls queued from an engine thread, run by the worker, each
// waiting for its callback; against a raw thread-safe function whose caller
// waits for each callback, back to back.
async function dispatcherThroughput(calls) {
  host.vornInit();
  let seen = 0;
  host.vornRegister('bench', () => { seen += 1; return 1; });
  const started = host.nowMs();
  await host.vornQueueFromEngine(Array.from({ length: calls }, (_, i) => ['bench', [['int', i]]]));
  while (seen < calls) await new Promise((resolve) => setImmediate(resolve));
  const ours = calls / ((host.nowMs() - started) / 1000);

  let rawSeen = 0;
  const rawStarted = host.nowMs();
  await host.benchRawTsfn(() => { rawSeen += 1; }, calls, 0);
  const raw = rawSeen / ((host.nowMs() - rawStarted) / 1000);
  console.log(`bench dispatcher_calls_per_s ${ours.toFixed(0)}`);
  console.log(`bench dispatcher_raw_calls_per_s ${raw.toFixed(0)}`);
  console.log(`bench dispatcher_throughput_vs_raw ${(ours / raw).toFixed(3)}`);
}

main().then(() => dispatcherThroughput(Number(process.env.BENCH_DISPATCHER_CALLS || 3000)));
