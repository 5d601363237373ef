// `make bench`: the bridge's call forms and the dispatcher against raw
// Node-API baselines and the design's floors (its own steps written
// plainly), measured in the same run. Prints each figure as a `figure` line
// (unit, what it is compared with, target) and a `bench NAME VALUE` line.
'use strict';
const path = require('node:path');
const { host, buildDir } = require('../roles/load_addon');
const { measureDirect } = require('./direct_child');
const { report, setting } = require('./figures');
const { WAKE_ANSWER_MS, producerCallsPerS, wakeLateUs, wakeFloorUs, percentile } = require('./dispatcher_measures');

// A p99 is the 10th-worst of 1,000 samples: fewer make it one outlier.
const MIN_PERCENTILE_SAMPLES = 1000;
const TSFN_SAMPLES = Number(process.env.BENCH_TSFN_SAMPLES || setting(MIN_PERCENTILE_SAMPLES, 50));
const DIRECT_CALLS = setting(20000, 2000);
const DISPATCHER_CALLS = Number(process.env.BENCH_DISPATCHER_CALLS || setting(3000, 200));
// Enough for a steady p50 at a few seconds' cost.
const WAKE_SAMPLES = setting(300, 20);
// A thread-safe call holds its caller this long; calls of one signature
// run one after another.
const CALLER_HOLD_MS = 100;
// Thread-safe samples start this far apart, on both sides; times the bridge's
// lanes (one per signature) it must exceed the caller's hold.
const TSFN_PERIOD_MS = 16;

// The direct form in several fresh processes (code placement moves it from
// one process to the next); each figure is their median.
const DIRECT_PROCESSES = setting(5, 1);

function directForm() {
  const runs = Array.from({ length: DIRECT_PROCESSES }, () => measureDirect(path.resolve(buildDir), DIRECT_CALLS));
  const median = (of) => runs.map(of).sort((a, b) => a - b)[runs.length >> 1];
  const across = `median of ${DIRECT_PROCESSES} processes`;
  report('direct_ns', median((r) => r.bridgeNs).toFixed(1), {
    unit: 'ns/call', comparedWith: `${across}; vs direct_floor_ns and direct_raw_ns`,
  });
  report('direct_raw_ns', median((r) => r.rawNs).toFixed(1), {
    unit: 'ns/call', comparedWith: 'baseline: raw napi_call_function of a function held, same arguments',
  });
  report('direct_floor_ns', median((r) => r.floorNs).toFixed(1), {
    unit: 'ns/call', comparedWith: 'floor: lookup, record copy, get_global, reference, convert, call',
  });
  report('direct_vs_floor', median((r) => r.bridgeNs / r.floorNs).toFixed(3), {
    unit: '×', comparedWith: `direct_ns ÷ direct_floor_ns per process, ${across}`, target: '≤ 1.15',
  });
  report('direct_vs_raw', median((r) => r.bridgeNs / r.rawNs).toFixed(3), {
    unit: '×', comparedWith: `direct_ns ÷ direct_raw_ns per process, ${across}`, target: '≤ 1.45',
  });
}

// Thread-safe form: engine thread's call -> start of the JS callback, with
// every call finding the JS thread idle. The bridge, its floor and the raw
// baseline take turns in rounds, so a change in the machine's state moves
// all three alike; each side's samples are pooled over the rounds. The
// first calls of each round warm up (each signature's first call makes its
// lock) and are not counted.
const TSFN_ROUNDS = setting(5, 1);

async function threadSafeForm() {
  const lanes = host.benchTsfnLanes();
  if (TSFN_PERIOD_MS * lanes.length <= CALLER_HOLD_MS) {
    const plan = `${lanes.length} lanes every ${TSFN_PERIOD_MS} ms`;
    throw new Error(`${plan} would queue calls behind the ${CALLER_HOLD_MS} ms hold`);
  }
  const warmUp = 2 * lanes.length;
  const samples = Math.ceil(TSFN_SAMPLES / TSFN_ROUNDS) + warmUp;

  let arrivals = [];
  let arrived = 0;
  let allArrivedNow = () => {};
  for (const name of lanes) {
    host.register('TestManager', name, (index) => {
      const at = host.nowMs();
      arrivals[Number(index)] = at;
      arrived += 1;
      if (arrived === samples) allArrivedNow();
    });
  }
  // Each round also takes the JS thread's CPU time (its thread CPU clock)
  // from its start to its last delivery: the JS thread is the app's UI
  // thread. It waits for the deliveries without polling, so what it spends
  // is the calls' (and the round's own few steps, alike on every side).
  const cpu = { bridge: 0, floor: 0, calls: 0 };
  const bridgeRound = async () => {
    arrivals = new Array(samples);
    arrived = 0;
    const cpuStart = host.threadCpuUs();
    const allArrived = new Promise((resolve) => { allArrivedNow = resolve; });
    const starts = await host.benchTsfnPaced(samples, TSFN_PERIOD_MS);
    let timer;
    await Promise.race([allArrived, new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('thread-safe callbacks: not all within 10 s')), 10_000);
    })]);
    clearTimeout(timer);
    cpu.bridge += host.threadCpuUs() - cpuStart;
    cpu.calls += samples;
    return starts.map((start, i) => arrivals[i] - start).slice(warmUp);
  };
  const baselineRound = async (start, side) => {
    const times = [];
    const cpuStart = host.threadCpuUs();
    const starts = await start(() => times.push(host.nowMs()), samples, TSFN_PERIOD_MS);
    if (side) cpu[side] += host.threadCpuUs() - cpuStart;
    return starts.map((at, i) => times[i] - at).slice(warmUp);
  };
  let bridge = [];
  let floor = [];
  let raw = [];
  for (let round = 0; round < TSFN_ROUNDS; round += 1) {
    bridge = bridge.concat(await bridgeRound());
    floor = floor.concat(await baselineRound(host.benchTsfnFloor, 'floor'));
    raw = raw.concat(await baselineRound(host.benchRawTsfn));
  }
  for (const side of [bridge, floor, raw]) side.sort((a, b) => a - b);

  const us = (ms) => (ms * 1000).toFixed(1);
  const latency = `engine call → JS callback start, ${lanes.length} signatures, ${TSFN_ROUNDS} rounds`;
  report('tsfn_samples', bridge.length, {
    unit: 'calls', comparedWith: `per side, one every ${TSFN_PERIOD_MS} ms`, target: `≥ ${MIN_PERCENTILE_SAMPLES}`,
  });
  report('tsfn_p50_us', us(percentile(bridge, 50)), { unit: 'µs', comparedWith: `${latency}; vs tsfn_floor_p50_us` });
  report('tsfn_p99_us', us(percentile(bridge, 99)), { unit: 'µs', comparedWith: `${latency}; vs tsfn_raw_p99_us` });
  const rawBaseline = 'baseline: one raw thread-safe function made in advance (one hop), same pacing';
  report('tsfn_raw_p50_us', us(percentile(raw, 50)), { unit: 'µs', comparedWith: rawBaseline });
  report('tsfn_raw_p99_us', us(percentile(raw, 99)), { unit: 'µs', comparedWith: rawBaseline });
  const floorBaseline = 'floor: two hops written plainly (validate, a function per call), same pacing';
  report('tsfn_floor_p50_us', us(percentile(floor, 50)), { unit: 'µs', comparedWith: floorBaseline });
  report('tsfn_p50_vs_floor', (percentile(bridge, 50) / percentile(floor, 50)).toFixed(3), {
    unit: '×', comparedWith: 'tsfn_p50_us ÷ tsfn_floor_p50_us', target: '≤ 1.15',
  });
  const cpuPerCall = { bridge: cpu.bridge / cpu.calls, floor: cpu.floor / cpu.calls };
  const cpuWhat = `JS thread's CPU time per call (thread CPU clock), ${TSFN_ROUNDS} rounds`;
  report('tsfn_js_cpu_us', cpuPerCall.bridge.toFixed(1), { unit: 'µs', comparedWith: `${cpuWhat}; vs tsfn_floor_js_cpu_us` });
  report('tsfn_floor_js_cpu_us', cpuPerCall.floor.toFixed(1), { unit: 'µs', comparedWith: cpuWhat });
  report('tsfn_js_cpu_vs_floor', (cpuPerCall.bridge / cpuPerCall.floor).toFixed(3), {
    unit: '×', comparedWith: 'tsfn_js_cpu_us ÷ tsfn_floor_js_cpu_us', target: '≤ 1.1',
  });
  report('tsfn_p50_vs_raw', (percentile(bridge, 50) / percentile(raw, 50)).toFixed(3), {
    unit: '×', comparedWith: 'tsfn_p50_us ÷ tsfn_raw_p50_us',
  });
  report('tsfn_p99_vs_raw', (percentile(bridge, 99) / percentile(raw, 99)).toFixed(3), {
    unit: '×', comparedWith: 'tsfn_p99_us ÷ tsfn_raw_p99_us',
  });
}

// Dispatcher: calls queued from an engine thread, run by the worker, each
// waiting for its callback; against a raw thread-safe function whose caller
// waits for each callback, back to back. The two alternate over a few rounds
// and each side's median round counts, so a burst of load on the machine
// moves one round, not the figure.
const DISPATCHER_ROUNDS = setting(5, 1);

// The same calls with the leanest producer (one long-lived function, no
// per-call hop to the JS thread, no producer lines): the dispatcher's own share.
async function leanRound(calls) {
  let seen = 0;
  const started = host.nowMs();
  await host.benchDispatcherLean(() => { seen += 1; return 1; }, calls);
  return seen / ((host.nowMs() - started) / 1000);
}

async function rawRound(calls) {
  let seen = 0;
  const started = host.nowMs();
  await host.benchRawTsfn(() => { seen += 1; }, calls, 0);
  return seen / ((host.nowMs() - started) / 1000);
}

async function dispatcherThroughput(calls) {
  host.vornInit();
  const ours = [];
  const own = [];
  const raw = [];
  for (let round = 0; round < DISPATCHER_ROUNDS; round += 1) {
    ours.push(await producerCallsPerS(host, calls));
    own.push(await leanRound(calls));
    raw.push(await rawRound(calls));
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const spread = (side) => {
    const ratios = side.map((value, i) => value / raw[i]).sort((a, b) => a - b);
    return `rounds ${ratios[0].toFixed(2)}–${ratios[ratios.length - 1].toFixed(2)}`;
  };
  report('dispatcher_calls_per_s', median(ours).toFixed(0), {
    unit: 'calls/s',
    comparedWith: `${calls} queued calls, the example producer, median of ${DISPATCHER_ROUNDS} rounds; vs dispatcher_raw_calls_per_s`,
  });
  report('dispatcher_own_calls_per_s', median(own).toFixed(0), {
    unit: 'calls/s', comparedWith: 'the same calls, lean producer (one long-lived function): the dispatcher\'s own share',
  });
  report('dispatcher_raw_calls_per_s', median(raw).toFixed(0), {
    unit: 'calls/s', comparedWith: 'baseline: raw thread-safe function, caller waits per call, rounds alternated',
  });
  report('dispatcher_throughput_vs_raw', (median(ours) / median(raw)).toFixed(3), {
    unit: '×', comparedWith: `dispatcher_calls_per_s ÷ dispatcher_raw_calls_per_s (${spread(ours)})`,
  });
  report('dispatcher_own_vs_raw', (median(own) / median(raw)).toFixed(3), {
    unit: '×', comparedWith: `dispatcher_own_calls_per_s ÷ dispatcher_raw_calls_per_s (${spread(own)})`, target: '≥ 0.8',
  });
}

// The worker's wake-up after a callback that answers late: the example
// producer's wait for completionSemaphore, whatever the C++ runtime.
// Beside it, the floor: how late this machine wakes a thread asleep on such
// a semaphore at all (an idle virtual CPU wakes slower than a busy one).
async function dispatcherWake(samples) {
  const late = await wakeLateUs(host, samples);
  const floor = await wakeFloorUs(host, samples);
  report('dispatcher_wake_late_us', percentile(late, 50).toFixed(1), {
    unit: 'µs',
    comparedWith: `p50 of ${samples} calls answering after ${WAKE_ANSWER_MS} ms: callback's return (completionSemaphore ` +
      `released) → the worker's next task (p90 ${percentile(late, 90).toFixed(1)})`,
    target: '≤ 50',
  });
  report('dispatcher_wake_floor_us', percentile(floor, 50).toFixed(1), {
    unit: 'µs',
    comparedWith: `baseline: p50 of ${samples} native threads asleep on a semaphore, each released by another after ` +
      `${WAKE_ANSWER_MS} ms of work → running again (p90 ${percentile(floor, 90).toFixed(1)})`,
  });
  report('dispatcher_wake_late_vs_floor', (percentile(late, 50) / percentile(floor, 50)).toFixed(3), {
    unit: '×', comparedWith: 'dispatcher_wake_late_us ÷ dispatcher_wake_floor_us',
  });
}

async function main() {
  host.hilogEcho(false);
  directForm();
  await threadSafeForm();
  await dispatcherThroughput(DISPATCHER_CALLS);
  await dispatcherWake(WAKE_SAMPLES);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
